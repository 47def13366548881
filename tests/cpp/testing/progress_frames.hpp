#pragma once
// Expected texts of progress bars and the lines of the frames a sink receives, for the tests
// of the progress bar, the progress display and the runs that draw bars; and a clock that
// lets every update through.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "runner/progress/progress_bar.hpp"

namespace tolvex::testing::progress_frames {

// Nanoseconds of the manual clock.
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;

// The fill and empty cells of the slot bars.
inline const std::string kFull = "\u2588";
inline const std::string kLight = "\u2591";

inline std::string repeat(std::string_view text, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += text;
  return out;
}

// The cells of a bar: `filled` fills, the head, `rest` empties.
inline std::string cells(std::size_t filled, std::string_view head, std::size_t rest,
                         std::string_view fill = "#", std::string_view empty = "-") {
  return repeat(fill, filled) + std::string(head) + repeat(empty, rest);
}

// The lines of a frame that redraws a block: the text after the cursor movement, without the
// closing newline.
inline std::vector<std::string> block_lines(std::string frame) {
  const std::size_t clear = frame.find("\x1b[J");
  if (clear != std::string::npos) frame = frame.substr(clear + 3);
  if (!frame.empty() && frame.back() == '\n') frame.pop_back();
  std::vector<std::string> lines;
  std::stringstream stream(frame);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

// A clock that moves on by one second at every reading, so that every bar update passes the
// position gate and the redraw limit and shows as one frame.
class SteppingClock final : public runner::ProgressClock {
 public:
  std::int64_t now_ns() const noexcept override {
    return now_.fetch_add(kSecond, std::memory_order_relaxed);
  }

 private:
  mutable std::atomic<std::int64_t> now_{0};
};

}  // namespace tolvex::testing::progress_frames
