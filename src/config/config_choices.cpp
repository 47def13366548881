/*
 * Turns a TOML value into one of the three configuration choices, written either as a string or as
 * a table with one entry. One generic reader does the work, and the public functions bind it to a
 * variant array and, when reading, to the list text for its errors. Matching goes through the
 * toml_name overloads, so a new variant needs its array, its name and its list text changed
 * together.
 */
#include "config/config_choices.hpp"

#include <string>

namespace tolvex::config {
namespace {

using toml::Value;
using toml::ValueKind;

// Linear search with an exact, case-sensitive comparison: "wolff" matches, "Wolff" gives nothing.
// The type Choice picks the toml_name overload.
template <class Choice, std::size_t N>
std::optional<Choice> choice_from_str(const std::array<Choice, N>& variants, std::string_view text) {
  for (Choice variant : variants)
    if (toml_name(variant) == text) return variant;
  return std::nullopt;
}

std::string_view kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::String: return "string";
    case ValueKind::Integer: return "integer";
    case ValueKind::Float: return "float";
    case ValueKind::Boolean: return "boolean";
    case ValueKind::Datetime: return "datetime";
    case ValueKind::Array: return "array";
    case ValueKind::Table: return "table";
  }
  return "";
}

// The source pointer stays null here; deserialize_config attaches the text on the way out.
ConfigReadError unknown_variant(toml::Span span, std::string_view text, std::string_view list) {
  std::string message = "unknown variant `";
  message += text;
  message += "`, expected ";
  message += list;
  return ConfigReadError{std::move(message), span, nullptr};
}

template <class Choice, std::size_t N>
ReadResult<Choice> read_choice(const Value& value, const std::array<Choice, N>& variants, std::string_view list) {
  if (value.kind == ValueKind::String) {
    if (auto variant = choice_from_str(variants, value.text)) return *variant;
    return unexpected(unknown_variant(value.span, value.text, list));
  }
  if (value.kind != ValueKind::Table) return unexpected(error_at(value, "wanted string or table"));
  if (value.entries.empty()) return unexpected(error_at(value, "wanted exactly 1 element, found 0 elements"));
  if (value.entries.size() > 1) return unexpected(error_at(value, "wanted exactly 1 element, more than 1 element"));

  const toml::Entry& entry = value.entries.front();
  const auto variant = choice_from_str(variants, entry.key);
  // The key is judged before its value, so { foo = 1 } reports the unknown variant `foo` at the
  // key's span and says nothing of the integer.
  if (!variant) return unexpected(unknown_variant(entry.key_span, entry.key, list));
  const Value& unit = entry.value;
  if (unit.kind == ValueKind::Table) {
    if (!unit.entries.empty()) return unexpected(error_at(unit, "expected empty table"));
  } else if (unit.kind == ValueKind::Array) {
    if (!unit.items.empty()) return unexpected(error_at(unit, "expected empty array"));
  } else {
    // { wolff = 3 } ends here with "expected table, found integer", although an empty array would
    // have been accepted as well.
    std::string message = "expected table, found ";
    message += kind_name(unit.kind);
    return unexpected(error_at(unit, std::move(message)));
  }
  return *variant;
}

}  // namespace

std::optional<Model> model_from_str(std::string_view text) { return choice_from_str(kModels, text); }
std::optional<Algorithm> algorithm_from_str(std::string_view text) { return choice_from_str(kAlgorithms, text); }
std::optional<InitialState> initial_state_from_str(std::string_view text) {
  return choice_from_str(kInitialStates, text);
}

ReadResult<Model> read_model(const Value& value) { return read_choice(value, kModels, kModelList); }
ReadResult<Algorithm> read_algorithm(const Value& value) {
  return read_choice(value, kAlgorithms, kAlgorithmList);
}
ReadResult<InitialState> read_initial_state(const Value& value) {
  return read_choice(value, kInitialStates, kInitialStateList);
}

}  // namespace tolvex::config
