/*
 * Renders a parse or read error as a block that quotes the offending source line with carets
 * beneath. The span's byte offset becomes a zero-based line and column, which are printed one
 * higher.
 */
#include "config/config_read_error.hpp"

#include <algorithm>
#include <cstddef>

#include "support/utf8.hpp"

namespace tolvex::config {

std::string render_config_error(std::string_view source, toml::Span span, std::string_view message) {
  std::size_t line = 0;
  std::size_t column = span.start;
  if (!source.empty()) {
    // A span may start at the end of the text, so i is held on the last byte and extra adds the
    // excess back. For "a =" and start 3, i is 2, extra is 1 and the column is 3, just past the
    // line.
    const std::size_t i = std::min(span.start, source.size() - 1);
    const std::size_t extra = span.start - i;
    const std::size_t last_feed = source.substr(0, i).rfind('\n');
    const std::size_t line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
    line = static_cast<std::size_t>(std::count(source.begin(), source.begin() + line_start, '\n'));
    // The count includes the character at i, hence the minus one; if there is no count, the
    // distance in bytes stands in.
    const auto characters = utf8::count_characters(source.substr(line_start, i - line_start + 1));
    column = (characters ? *characters - 1 : i - line_start) + extra;
  }

  std::string_view content = source;
  for (std::size_t k = 0; k < line; ++k) content.remove_prefix(content.find('\n') + 1);
  content = content.substr(0, content.find('\n'));

  const std::size_t width = span.end > span.start ? span.end - span.start : 0;
  const std::size_t room = content.size() > column ? content.size() - column : 0;
  // At least one caret is drawn, even for an empty span or one past the line's end.
  const std::size_t carets = std::max<std::size_t>(std::min(width, room), 1);

  const std::string number = std::to_string(line + 1);
  const std::string gutter(number.size() + 1, ' ');  // g + 1 blanks, g the digits of L
  std::string text = "TOML parse error at line " + number + ", column " + std::to_string(column + 1) + "\n";
  text += gutter + "|\n";
  text += number + " | ";
  text += content;
  text += '\n';
  text += gutter + "|" + std::string(column + 1, ' ') + std::string(carets, '^') + "\n";
  text += message;
  text += '\n';
  return text;
}

std::string ConfigReadError::text() const {
  const std::string_view text = source ? std::string_view(*source) : std::string_view();
  return render_config_error(text, span.value_or(toml::Span{}), message);
}

}  // namespace tolvex::config
