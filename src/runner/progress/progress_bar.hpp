#pragma once
// Terminal progress bars: a bar with a length, a position, a message and a style (a template
// and progress characters), drawn as one line on standard error, into a multi-bar container
// that draws its members as a block of lines, or nowhere (hidden). A line is redrawn in place
// by the thread whose update asked for it; no ticker thread exists, so a bar changes on screen
// only when it is updated.
//
// Setting a position is the hot operation (once per sweep): it stores the number in an atomic
// and, for a bar that can draw, reads the monotonic clock; only about one update per
// millisecond per bar goes on to the bar's lock and to drawing, and drawing is limited to 20
// redraws per second per target (a burst of 20 allowed). A bar that never draws (hidden, or on
// a target that is not live) stops at the store. Finishing a bar always redraws it.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvex::runner {

// The monotonic time that the bars read, in nanoseconds. The bars read std::chrono::steady_clock
// directly unless they are given a clock of this kind; tests give a ManualClock.
class ProgressClock {
 public:
  virtual ~ProgressClock() = default;
  virtual std::int64_t now_ns() const noexcept = 0;
};

// A clock that moves only when told to; safe to read and move from several threads.
class ManualClock final : public ProgressClock {
 public:
  explicit ManualClock(std::int64_t start_ns = 0) noexcept : now_(start_ns) {}
  std::int64_t now_ns() const noexcept override { return now_.load(std::memory_order_relaxed); }
  void set_ns(std::int64_t ns) noexcept { now_.store(ns, std::memory_order_relaxed); }
  void advance_ns(std::int64_t ns) noexcept { now_.fetch_add(ns, std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> now_;
};

// Where the frames of a bar or a container go. A frame is written whole, in one call.
class DrawSink {
 public:
  virtual ~DrawSink() = default;
  // Whether anything is drawn at all; fixed for the life of the sink. A bar drawing to a sink
  // that is not live keeps its state and writes nothing.
  virtual bool is_live() const = 0;
  // The width of the terminal line in columns (for "{wide_bar}" and for counting wrapped rows).
  virtual std::size_t columns() const = 0;
  // Whether coloured placeholders carry ANSI styling; asked only when a coloured placeholder is
  // drawn.
  virtual bool colours() const = 0;
  virtual void write(std::string_view frame) = 0;
};

// Standard error (file descriptor 2), written with write(2). Live when `live` is: whether
// standard error draws at all is the caller's decision, taken once for the sink. The width
// comes from the terminal (80 when unknown); colours by progress_colours().
std::shared_ptr<DrawSink> make_stderr_sink(bool live);

// A sink that keeps every frame in memory; safe to use from several threads.
class MemorySink final : public DrawSink {
 public:
  explicit MemorySink(bool live = true, std::size_t columns = 80, bool colours = false)
      : live_(live), columns_(columns), colours_(colours) {}

  bool is_live() const override { return live_; }
  std::size_t columns() const override { return columns_; }
  bool colours() const override { return colours_; }
  void write(std::string_view frame) override;

  std::vector<std::string> frames() const;
  // Every frame written, joined.
  std::string text() const;
  // The last frame written, empty when none was.
  std::string last_frame() const;

 private:
  const bool live_;
  const std::size_t columns_;
  const bool colours_;
  mutable std::mutex mutex_;
  std::vector<std::string> frames_;
};

// Whether the bars are coloured, for the given environment (nullptr for an unset variable):
// standard output (not standard error) is a terminal, `NO_COLOR` is not set at all (the empty
// value included), `TERM` is set and not "dumb" and `CLICOLOR` is unset or not "0"; or else
// `CLICOLOR_FORCE` is set and not "0".
bool decide_progress_colours(bool stdout_is_terminal, const char* no_color, const char* term,
                             const char* clicolor, const char* clicolor_force);

// decide_progress_colours for this process, decided on the first call and kept for every
// later call (and so for every later run in the process).
bool progress_colours();

// "{elapsed_precise}": hours, minutes and seconds of two digits each ("00:03:07"); from one
// whole day on, the day count, "d" and a blank first ("1d 02:00:05"). Negative times show as 0.
std::string format_elapsed_precise(std::int64_t elapsed_ns);

// "{eta}" for a known remaining time, in whole seconds rounded up: "0s", "42s", "3m 05s",
// "2h 03m", "4d 07h".
std::string format_eta(std::int64_t remaining_ns);

// The spinner frames, in the order the spinner shows them (29 Braille patterns), and the blank
// that replaces them once the bar is finished.
inline constexpr std::array<std::string_view, 29> kSpinnerFrames = {
    "\u2801", "\u2801", "\u2809", "\u2819", "\u281A", "\u2812", "\u2802", "\u2802",
    "\u2812", "\u2832", "\u2834", "\u2824", "\u2804", "\u2804", "\u2824", "\u2820",
    "\u2820", "\u2824", "\u2826", "\u2816", "\u2812", "\u2810", "\u2810", "\u2812",
    "\u2813", "\u280B", "\u2809", "\u2808", "\u2808"};
inline constexpr std::string_view kSpinnerFinished = " ";

// What a style draws of one bar.
struct BarSnapshot {
  std::uint64_t position = 0;
  std::uint64_t length = 0;
  std::string_view message;
  std::int64_t elapsed_ns = 0;  // since the bar was created or last reset
  std::uint64_t ticks = 0;      // updates let through so far; picks the spinner frame
  bool finished = false;
};

// How a bar is drawn: a one-line template and the progress characters.
//
// A template is text with placeholders "{key}" or "{key:spec}", where spec is an optional
// alignment ('<', '^' or '>'), an optional width and an optional style after a dot, with an
// alternative style after a slash: "{bar:40.cyan/blue}", "{spinner:.green}", "{msg:>10}".
// Keys: spinner, elapsed_precise, eta, bar (width in cells, 20 when not given), wide_bar (as
// wide as the terminal line leaves room for), pos, len, msg. Style names: black, red, green,
// yellow, blue, magenta, cyan, white, bold, dim, italic, underlined, joined by dots. "{{" and
// "}}" stand for braces.
//
// Progress characters: the first fills the bar up to the position, the last the rest; with
// three or more, the middle ones mark the head cell while the bar is neither empty nor full
// ("#>-"); with two ("█░") there is no head cell. A bar's filled part and head take the style,
// its unfilled part the alternative style (the style when there is none).
class ProgressStyle {
 public:
  // The default style: "{wide_bar} {pos}/{len}" with "█░".
  ProgressStyle();

  // The style of `text` with the default progress characters, or nothing when the template is
  // rejected (an unknown key or style name, a malformed spec, an unmatched brace, a newline).
  static std::optional<ProgressStyle> from_template(std::string_view text);

  // Replaces the progress characters by the UTF-8 characters of `chars` (at least two).
  void set_progress_chars(std::string_view chars);

  // Whether any placeholder carries a style, so that drawing asks for the colour decision.
  bool has_colours() const noexcept { return has_colours_; }

  // The line of `bar`, with ANSI SGR styling when `colours` is true, for a terminal line of
  // `columns` columns: e.g. "⠁ [00:00:01] [####################>-------------------] 50/100
  // sweeps (1s)".
  std::string render(const BarSnapshot& bar, bool colours, std::size_t columns) const;

 private:
  enum class Key : std::uint8_t { Literal, Spinner, ElapsedPrecise, Eta, Bar, WideBar, Pos, Len, Msg };
  enum class Align : std::uint8_t { Left, Center, Right };
  // One literal text or placeholder of the template.
  struct Placeholder {
    Key key = Key::Literal;
    std::string text;  // the literal text
    std::optional<std::size_t> width;
    Align align = Align::Left;
    std::string style;      // SGR parameters ("36" for cyan), empty for none
    std::string alt_style;  // the same for the unfilled part of a bar
  };

  static Placeholder make_part(Key key, std::string text = {});
  static std::optional<Placeholder> parse_placeholder(std::string_view body);
  std::string render_bar(const BarSnapshot& bar, const Placeholder& part, std::size_t cells,
                         bool colours) const;

  std::vector<Placeholder> parts_;
  std::vector<std::string> chars_;
  bool has_colours_ = false;
};

class ProgressBar;
class MultiProgress;

namespace detail {

inline std::int64_t steady_now_ns() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The part of a bar that the position updates touch without a lock.
struct BarCore {
  std::atomic<std::uint64_t> position{0};
  // The clock reading from which the next position update goes on to the locked state.
  std::atomic<std::int64_t> next_update_ns{0};
  // Whether the bar can draw at all: false while it is hidden or its target is not live, so
  // that position updates stop at the store.
  std::atomic<bool> draws{false};
  const ProgressClock* clock = nullptr;  // nullptr: the steady clock

  std::int64_t now_ns() const noexcept { return clock ? clock->now_ns() : steady_now_ns(); }
};

// The locked part of a position update that the gate let through.
void pass_update(BarCore& core, std::int64_t now, std::int64_t due) noexcept;

// The locked part of an advance: every advance of a bar that draws goes on to its line.
void pass_advance(BarCore& core) noexcept;

}  // namespace detail

// A progress bar. A ProgressBar is a handle: copies share one bar, and every operation (const,
// since it leaves the handle alone) is whole in itself and safe from any thread. When the last
// handle of a bar goes, a bar still unfinished is finished in place: its position becomes its
// length, its message stays, and it is drawn so. Nothing is ever cleared from the terminal.
// A moved-from handle may only be assigned or destroyed.
class ProgressBar {
 public:
  // A bar of `length` drawing to `sink` (never null) and reading `clock` (the steady clock
  // when null; it must outlive the bar).
  ProgressBar(std::uint64_t length, std::shared_ptr<DrawSink> sink,
              const ProgressClock* clock = nullptr);
  // A bar of `length` with the hidden target.
  static ProgressBar hidden(std::uint64_t length);

  // The position becomes `position`. Costs an atomic store and, for a bar that draws, a clock
  // reading; about one call per millisecond goes on to the bar's lock, advances the spinner and
  // draws.
  void set_position(std::uint64_t position) const noexcept {
    core_->position.store(position, std::memory_order_relaxed);
    if (core_->draws.load(std::memory_order_relaxed)) note_update(*core_);
  }

  // The position grows by `delta`. Unlike set_position, every advance of a bar that draws goes
  // on to the bar's lock, advances the spinner and renders its line (drawn within the redraw
  // limit): a counter advanced by a burst of callers shows every step, not only the first.
  void advance(std::uint64_t delta) const noexcept {
    core_->position.fetch_add(delta, std::memory_order_relaxed);
    if (core_->draws.load(std::memory_order_relaxed)) detail::pass_advance(*core_);
  }

  // The position becomes 0, the bar is unfinished again and its start moment becomes now, so
  // that the elapsed time and the estimate start afresh; length, style and message stay.
  void reset() const;
  // The message becomes `text`.
  void set_message(std::string text) const;
  // The position becomes the length, the message `text`; the bar is finished and drawn so,
  // whatever the redraw limit.
  void finish_with_message(std::string text) const;
  // The style becomes `style`; nothing is drawn.
  void set_style(ProgressStyle style) const;
  // Gives the bar the hidden target: it keeps accepting every operation and draws nothing.
  void set_hidden() const;

  std::uint64_t position() const noexcept {
    return core_->position.load(std::memory_order_relaxed);
  }
  std::uint64_t length() const;
  std::string message() const;
  bool is_finished() const;

 private:
  friend class MultiProgress;
  explicit ProgressBar(std::shared_ptr<detail::BarCore> core) : core_(std::move(core)) {}

  static void note_update(detail::BarCore& core) noexcept {
    const std::int64_t now = core.now_ns();
    const std::int64_t due = core.next_update_ns.load(std::memory_order_relaxed);
    if (now >= due) [[unlikely]] {
      detail::pass_update(core, now, due);
    }
  }

  std::shared_ptr<detail::BarCore> core_;
};

namespace detail {
struct MultiState;
}

// A multi-bar container: draws its members as a block of lines in member order and redraws
// the block in place, each redraw showing every member's latest line; at most 20 redraws per
// second for the whole block (burst of 20), and a finishing member always redraws it. Once
// every drawn member is finished the block is closed with a newline, and later output starts
// below it. The container's state lives on while any member lives.
class MultiProgress {
 public:
  // A container drawing to `sink` (never null).
  explicit MultiProgress(std::shared_ptr<DrawSink> sink);

  // Puts `bar` at the end of the members; it then draws through this container.
  void add(const ProgressBar& bar);
  // Puts `bar` at member position `index` (at the end when index is past it).
  void insert(std::size_t index, const ProgressBar& bar);
  // The number of members, hidden ones included.
  std::size_t member_count() const;

 private:
  std::shared_ptr<detail::MultiState> state_;
};

}  // namespace tolvex::runner
