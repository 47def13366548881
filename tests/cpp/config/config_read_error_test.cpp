// The rendering of a configuration error: line and column from the span, the source line,
// the carets and the width of the bar lines.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "config/config_read_error.hpp"
#include "testing/case_name.hpp"

namespace tolvex::config {
namespace {

// Builds a ConfigReadError from a row's source and span and compares the whole rendered block with
// the expected text. Spans are half-open byte ranges: in ValueOnLineFive the first four lines take
// 24 bytes, so 38..40 starts at column 38 - 24 + 1 = 15 and draws two carets. An empty span still
// draws one caret, and a span running over the line end is cut there.
struct RenderCase {
  const char* name;
  std::string source;
  toml::Span span;
  std::string expected;
};

// GoogleTest finds this overload by argument lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class RenderTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderTest, RendersBlock) {
  const RenderCase& c = GetParam();
  const ConfigReadError error{"msg", c.span, std::make_shared<const std::string>(c.source)};
  EXPECT_EQ(error.text(), c.expected);
}

const RenderCase kRenderCases[] = {
    {"EmptySource", "", {0, 0},
     "TOML parse error at line 1, column 1\n  |\n1 | \n  | ^\nmsg\n"},
    {"RootSpanOnFirstCharacter", "[grid]\nx = 1\n", {0, 0},
     "TOML parse error at line 1, column 1\n  |\n1 | [grid]\n  | ^\nmsg\n"},
    {"ValueOnLineFive", "a = 1\nb = 2\nc = 3\nd = 4\nnum_threads = -4\n", {38, 40},
     "TOML parse error at line 5, column 15\n  |\n5 | num_threads = -4\n  |               ^^\nmsg\n"},
    {"LineTenWidensTheBars", "\n\n\n\n\n\n\n\n\nkey = true\n", {15, 19},
     "TOML parse error at line 10, column 7\n   |\n10 | key = true\n   |       ^^^^\nmsg\n"},
    {"EndOfTextWithoutLineFeed", "x = 1", {5, 5},
     "TOML parse error at line 1, column 6\n  |\n1 | x = 1\n  |      ^\nmsg\n"},
    {"EndOfTextAfterLineFeed", "x = 1\n", {6, 6},
     "TOML parse error at line 1, column 7\n  |\n1 | x = 1\n  |       ^\nmsg\n"},
    {"MultiByteCharactersCountOnce", "a\xC3\xA9" "b = 1\n", {3, 4},
     "TOML parse error at line 1, column 3\n  |\n1 | a\xC3\xA9" "b = 1\n  |   ^\nmsg\n"},
    {"StartInsideCharacterCountsBytes", "a\xC3\xA9" "b = 1\n", {1, 3},
     "TOML parse error at line 1, column 2\n  |\n1 | a\xC3\xA9" "b = 1\n  |  ^^\nmsg\n"},
    {"SpanPastTheLineIsCut", "a = [1,\n2]\n", {4, 10},
     "TOML parse error at line 1, column 5\n  |\n1 | a = [1,\n  |     ^^^\nmsg\n"},
    {"CarriageReturnStaysInTheLine", "a = 1\r\nb = x\r\n", {11, 12},
     "TOML parse error at line 2, column 5\n  |\n2 | b = x\r\n  |     ^\nmsg\n"},
    {"SecondLine", "[grid]\ndimensions = [1, 2]\n", {20, 26},
     "TOML parse error at line 2, column 14\n  |\n2 | dimensions = [1, 2]\n  |              ^^^^^^\nmsg\n"},
};

INSTANTIATE_TEST_SUITE_P(Rendering, RenderTest, ::testing::ValuesIn(kRenderCases),
                         testing::CaseName{});

// With neither span nor source the block is the one that the span 0..0 gives on an empty text.
TEST(ConfigReadErrorTest, WithoutSpanOrSourceRendersAtTheStart) {
  const ConfigReadError error{"missing field `grid`", std::nullopt, nullptr};
  EXPECT_EQ(error.text(), "TOML parse error at line 1, column 1\n  |\n1 | \n  | ^\nmissing field `grid`\n");
}

}  // namespace
}  // namespace tolvex::config
