#include "config/poscar.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "support/int128.hpp"
#include "support/white_space.hpp"

namespace tolvex::config {
namespace {

using Vec3 = std::array<double, 3>;

// The maximal runs of non-white-space characters of a line. A white-space character starts
// with a lead byte, never a continuation byte, so walking byte by byte finds them all.
std::vector<std::string_view> tokens_of(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < line.size()) {
    const std::size_t space = white_space_length(line, pos);
    if (space == 0) {
      if (start == std::string_view::npos) start = pos;
      ++pos;
      continue;
    }
    if (start != std::string_view::npos) {
      tokens.push_back(line.substr(start, pos - start));
      start = std::string_view::npos;
    }
    pos += space;
  }
  if (start != std::string_view::npos) tokens.push_back(line.substr(start));
  return tokens;
}

// The lines of a text: split at LF, a CR right before the LF dropped, and the text after the
// last LF a line only when it is not empty.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = feed;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = feed + 1;
  }
  return lines;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (ascii_lower(text[k]) != lower_word[k]) return false;
  }
  return true;
}

// Whether a decimal number outside the double range (its digits not all zero) is too large
// rather than too small: the decimal exponent of its leading significant digit is positive
// for every overflow (>= 308) and negative for every underflow (<= -324).
bool decimal_is_large(std::string_view decimal) {
  const std::size_t e = decimal.find_first_of("eE");
  const std::string_view mantissa = decimal.substr(0, e);
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  std::int64_t leading = 0;
  for (std::size_t k = 0; k < mantissa.size(); ++k) {
    if (k == point || mantissa[k] == '0') continue;
    leading = k < point ? static_cast<std::int64_t>(point - k - 1)
                        : -static_cast<std::int64_t>(k - point);
    break;
  }
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = decimal.substr(e + 1);
    const bool negative = digits.front() == '-';
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    constexpr std::int64_t kCap = std::int64_t{1} << 40;  // far beyond any double exponent
    for (char c : digits) exponent = std::min(kCap, exponent * 10 + (c - '0'));
    if (negative) exponent = -exponent;
  }
  return leading + exponent > 0;
}

// A real number token by the grammar of the file format, as the nearest double; a value
// beyond the double range becomes an infinity of its sign, one too small a zero of its sign.
std::optional<double> parse_real(std::string_view token) {
  bool negative = false;
  std::string_view body = token;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
    return std::copysign(std::numeric_limits<double>::infinity(), sign);
  }
  if (equals_ignoring_ascii_case(body, "nan")) {
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  }

  std::size_t pos = 0;
  std::size_t digit_count = 0;
  bool all_zero = true;
  bool seen_point = false;
  for (; pos < body.size(); ++pos) {
    const char c = body[pos];
    if (is_digit(c)) {
      ++digit_count;
      if (c != '0') all_zero = false;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (digit_count == 0) return std::nullopt;
  if (pos < body.size()) {
    if (body[pos] != 'e' && body[pos] != 'E') return std::nullopt;
    ++pos;
    if (pos < body.size() && (body[pos] == '+' || body[pos] == '-')) ++pos;
    const std::size_t exponent_start = pos;
    while (pos < body.size() && is_digit(body[pos])) ++pos;
    if (pos == exponent_start || pos != body.size()) return std::nullopt;
  }

  // The checked text (with its minus sign, without a plus) is within what from_chars reads.
  const std::string_view text = negative ? token : body;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                         std::chars_format::general);
  if (ec == std::errc::result_out_of_range && !all_zero) {
    value = decimal_is_large(body) ? std::numeric_limits<double>::infinity() : 0.0;
    return std::copysign(value, sign);
  }
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string in_poscar(std::string_view path) {
  std::string text = "POSCAR `";
  text += path;
  text += '`';
  return text;
}

RunError real_error(std::string message) {
  return RunError(std::move(message), RunError("invalid float literal"));
}

// A real number token, or the error `message` with the number's parse error as its cause.
Expected<double> read_real(std::string_view token, const char* message, std::string_view path) {
  if (auto value = parse_real(token)) return *value;
  return unexpected(real_error(message + in_poscar(path)));
}

}  // namespace

Expected<std::vector<std::uint64_t>> parse_atom_counts(std::string_view line,
                                                       std::string_view path) {
  std::vector<std::uint64_t> counts;
  for (std::string_view token : tokens_of(line)) {
    std::string_view digits = token;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    const char* cause = nullptr;
    std::uint64_t value = 0;
    if (digits.empty()) {
      cause = "cannot parse integer from empty string";
    } else {
      for (char c : digits) {
        if (!is_digit(c)) cause = "invalid digit found in string";
      }
      if (cause == nullptr) {
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc() || end != digits.data() + digits.size()) {
          cause = "number too large to fit in target type";
        }
      }
    }
    if (cause != nullptr) {
      std::string message = "invalid atom count in " + in_poscar(path) + ": '";
      message += token;
      message += '\'';
      return unexpected(RunError(std::move(message), RunError(cause)));
    }
    counts.push_back(value);
  }
  return counts;
}

Expected<ParsedPoscar> parse_poscar(std::string_view text, std::string_view path) {
  const std::vector<std::string_view> lines = lines_of(text);
  // The 1-based line `number`, or nothing past the end of the file.
  const auto line = [&](std::size_t number) -> std::optional<std::string_view> {
    if (number == 0 || number > lines.size()) return std::nullopt;
    return lines[number - 1];
  };
  if (lines.size() <= 6) {
    return unexpected(RunError(in_poscar(path) + " is too short, expected at least 7 lines"));
  }

  // Line 2: one scale factor for all components, or one per component.
  std::vector<double> factors;
  for (std::string_view token : tokens_of(lines[1])) {
    TOLVEX_TRY(const double factor, read_real(token, "invalid scale factor in ", path));
    factors.push_back(factor);
  }
  Vec3 scale{};
  if (factors.size() == 1) {
    scale = {factors[0], factors[0], factors[0]};
  } else if (factors.size() == 3) {
    scale = {factors[0], factors[1], factors[2]};
  } else {
    return unexpected(RunError("scale factor must be 1 or 3 numbers, got " +
                               std::to_string(factors.size()) + " in " + in_poscar(path)));
  }
  for (double factor : scale) {
    if (factor <= 0.0) {
      return unexpected(RunError(
          in_poscar(path) +
          " scale factors must be positive; negative volume scale is not supported"));
    }
  }

  // Lines 3 to 5: the lattice vectors, scaled per component.
  ParsedPoscar result;
  for (std::size_t k = 0; k < 3; ++k) {
    const std::vector<std::string_view> tokens = tokens_of(lines[2 + k]);
    if (tokens.size() != 3) {
      return unexpected(RunError("invalid lattice vector line " + std::to_string(k + 1) + " in " +
                                 in_poscar(path)));
    }
    for (std::size_t c = 0; c < 3; ++c) {
      TOLVEX_TRY(const double value, read_real(tokens[c], "invalid lattice vector in ", path));
      result.cell[k][c] = value * scale[c];
    }
  }

  // Line 6: the counts when it starts with a digit, else the element symbols before them.
  std::size_t mode_number = 0;
  std::vector<std::uint64_t> counts;
  const std::vector<std::string_view> line6 = tokens_of(lines[5]);
  if (!line6.empty() && is_digit(line6.front().front())) {
    TOLVEX_TRY(counts, parse_atom_counts(lines[5], path));
    mode_number = 7;
  } else {
    TOLVEX_TRY(counts, parse_atom_counts(lines[6], path));
    if (line6.size() != counts.size()) {
      return unexpected(RunError(in_poscar(path) + " has " + std::to_string(line6.size()) +
                                 " element symbols but " + std::to_string(counts.size()) +
                                 " atom count groups"));
    }
    mode_number = 8;
  }

  const std::optional<std::string_view> mode_line = line(mode_number);
  if (!mode_line) return unexpected(RunError(in_poscar(path) + " missing coordinate data"));

  // The first character of the trimmed line, upper-cased when an ASCII letter; 0 when blank.
  const auto mode_character = [](std::optional<std::string_view> mode_text) -> char {
    if (!mode_text) return 0;
    const std::vector<std::string_view> tokens = tokens_of(*mode_text);
    if (tokens.empty()) return 0;
    const char c = tokens.front().front();
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  bool cartesian = false;
  std::size_t first_coordinate = mode_number + 1;
  const char mode = mode_character(mode_line);
  if (mode == 'C' || mode == 'K') {
    cartesian = true;
  } else if (mode == 'S') {
    const char second = mode_character(line(mode_number + 1));
    cartesian = second == 'C' || second == 'K';
    first_coordinate = mode_number + 2;
  }

  u128 atoms = 0;
  for (std::uint64_t count : counts) atoms += count;
  if (first_coordinate + atoms - 1 > lines.size()) {
    return unexpected(RunError(in_poscar(path) + " has insufficient coordinate lines"));
  }

  const auto atom_count = static_cast<std::size_t>(atoms);
  result.positions.reserve(atom_count);
  const auto& [a1, a2, a3] = result.cell;
  for (std::size_t j = 0; j < atom_count; ++j) {
    const std::size_t number = first_coordinate + j;
    const std::vector<std::string_view> tokens = tokens_of(lines[number - 1]);
    if (tokens.size() < 3) {
      return unexpected(RunError("invalid coordinate line " + std::to_string(number) + " in " +
                                 in_poscar(path)));
    }
    Vec3 coordinate{};
    for (std::size_t c = 0; c < 3; ++c) {
      TOLVEX_TRY(coordinate[c], read_real(tokens[c], "invalid coordinate in ", path));
    }
    const auto [x, y, z] = coordinate;
    Vec3 position{};
    for (std::size_t c = 0; c < 3; ++c) {
      position[c] = cartesian ? coordinate[c] * scale[c] : (x * a1[c] + y * a2[c]) + z * a3[c];
    }
    result.positions.push_back(position);
  }
  return result;
}

}  // namespace tolvex::config
