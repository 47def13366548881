#include "runner/progress/progress_settings.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace tolvex::runner {
namespace {

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      length = 2;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length = 3;
      if (byte == 0xE0) low = 0xA0;
      if (byte == 0xED) high = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
      if (byte == 0xF0) low = 0x90;
      if (byte == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

ProgressSettings decide_progress_settings(bool progress_bar, std::uint64_t progress_log_interval,
                                          std::uint64_t total_sweeps, bool stderr_is_terminal) {
  ProgressSettings settings;
  settings.show_bar = progress_bar && stderr_is_terminal;
  if (progress_log_interval != 0) {
    settings.log_interval = progress_log_interval;
  } else if (!settings.show_bar) {
    settings.log_interval = std::max<std::uint64_t>(1, total_sweeps / 20);
  }
  return settings;
}

ProgressSettings compute_progress_settings(bool progress_bar, std::uint64_t progress_log_interval,
                                           std::uint64_t total_sweeps) {
  return decide_progress_settings(progress_bar, progress_log_interval, total_sweeps,
                                  stderr_is_terminal());
}

bool stderr_draws_bars(bool stderr_is_terminal, const char* term) {
  if (!stderr_is_terminal || term == nullptr) return false;
  const std::string_view value(term);
  return is_utf8(value) && value != "dumb";
}

bool stderr_draws_bars() { return stderr_draws_bars(stderr_is_terminal(), std::getenv("TERM")); }

}  // namespace tolvex::runner
