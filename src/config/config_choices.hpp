#pragma once
// The readers of the three choices `model`, `algorithm` and `initial_state`. A choice is
// written as its lower-case text ("wolff") or as a table with one entry whose key is that
// text and whose value is an empty table or array ({ wolff = {} }).

#include <optional>
#include <string_view>

#include "config/config.hpp"
#include "config/config_value_readers.hpp"
#include "config/toml_document.hpp"

namespace tolvex::config {

// The variant whose TOML text is exactly `text`, or nothing.
std::optional<Model> model_from_str(std::string_view text);
std::optional<Algorithm> algorithm_from_str(std::string_view text);
std::optional<InitialState> initial_state_from_str(std::string_view text);

// The list texts of the "unknown variant `{}`, expected {}" message.
inline constexpr std::string_view kModelList = "one of `ising`, `xy`, `heisenberg`";
inline constexpr std::string_view kAlgorithmList = "`metropolis` or `wolff`";
inline constexpr std::string_view kInitialStateList = "one of `random`, `x`, `y`, `z`";

ReadResult<Model> read_model(const toml::Value& value);
ReadResult<Algorithm> read_algorithm(const toml::Value& value);
ReadResult<InitialState> read_initial_state(const toml::Value& value);

}  // namespace tolvex::config
