#pragma once
// Names the instances of a parameterised test after their cases.

#include <gtest/gtest.h>

#include <string>

namespace tolvex::testing {

// The name generator of INSTANTIATE_TEST_SUITE_P for a table of cases with a `name` field:
// each instance is called after its case. gtest stops the program when a name is not made of
// letters, digits and '_' or when two cases of one suite share a name.
struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace tolvex::testing
