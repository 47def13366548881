/*
 * Turns the state of progress bars into terminal frames. A style, parsed from a template, renders
 * a snapshot of a bar to one line of text; a bar on its own sink writes that line itself, while a
 * member hands it to its container, which joins the latest lines of its members into one block. A
 * block stays open and is overwritten in place until its lines are finished; then a newline closes
 * it. Position updates arrive without a lock, and those let through take the bar's mutex. Where a
 * container is involved its mutex comes second, and container code must not lock a bar while
 * holding it.
 */
#include "runner/progress/progress_bar.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/broken_invariant.hpp"
#include "support/int128.hpp"
#include "support/posix_file.hpp"
#include "support/utf8.hpp"

namespace tolvex::runner {
namespace {

// About one position update per millisecond goes on to a bar's locked state.
constexpr std::int64_t kUpdateIntervalNs = 1'000'000;
// At most 20 redraws per second per target, with a burst of 20.
constexpr std::int64_t kRedrawIntervalNs = 50'000'000;
constexpr std::int64_t kRedrawBurst = 20;
constexpr std::size_t kDefaultColumns = 80;
constexpr std::size_t kDefaultBarCells = 20;
// Checked after each digit in parse_placeholder, so the running width cannot overflow however many
// digits a template gives.
constexpr std::size_t kMaxPlaceholderWidth = 4096;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// The terminal columns of `text`: one per UTF-8 character, none for ANSI escape sequences.
std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
      // Steps over ESC and '[', then stops on the byte from 0x40 to 0x7E that ends the sequence;
      // the ++i of the for loop passes that byte. So "\x1b[36mab\x1b[0m" has a width of 2. An
      // unterminated sequence swallows the rest of the text.
      i += 2;
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E)) ++i;
      continue;
    }
    if (!utf8::is_continuation(byte)) ++width;
  }
  return width;
}

// The terminal rows that `line` takes on a line of `columns` columns, wrapped lines included.
std::size_t rows_of(std::string_view line, std::size_t columns) {
  const std::size_t width = display_width(line);
  // An empty line still takes the row the cursor is on, and the test for zero columns guards the
  // division below.
  if (columns == 0 || width == 0) return 1;
  // Rounds up: a width of 100 on 80 columns gives 179 / 80 = 2 rows, and a width of exactly 80
  // gives 159 / 80 = 1.
  return (width + columns - 1) / columns;
}

std::string repeat(std::string_view text, std::size_t count) {
  std::string out;
  out.reserve(text.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += text;
  return out;
}

// Empty text comes back without escapes, so an empty half of a bar adds nothing to the line. The
// closing "0" resets all attributes, so a styled text put inside another would end the outer style
// early.
std::string styled(std::string text, const std::string& sgr, bool colours) {
  if (!colours || sgr.empty() || text.empty()) return text;
  return "\x1b[" + sgr + "m" + text + "\x1b[0m";
}

bool is_zero_text(const char* value) { return std::strcmp(value, "0") == 0; }

// The SGR parameters of dot-joined style names ("cyan.bold" gives "36;1"), or nothing for an
// unknown or empty name.
std::optional<std::string> parse_sgr(std::string_view names) {
  struct Name {
    std::string_view name;
    std::string_view code;
  };
  static constexpr Name kNames[] = {
      {"black", "30"},  {"red", "31"},  {"green", "32"},  {"yellow", "33"},
      {"blue", "34"},   {"magenta", "35"}, {"cyan", "36"}, {"white", "37"},
      {"bold", "1"},    {"dim", "2"},   {"italic", "3"},  {"underlined", "4"},
  };
  std::string codes;
  std::size_t start = 0;
  while (true) {
    // Each turn takes the name up to the next dot. A trailing dot leaves an empty last name, which
    // is not in the table, so "cyan." is rejected as a whole.
    const std::size_t dot = names.find('.', start);
    const std::string_view name = names.substr(start, dot == std::string_view::npos
                                                          ? std::string_view::npos
                                                          : dot - start);
    const Name* found = std::find_if(std::begin(kNames), std::end(kNames),
                                     [&](const Name& entry) { return entry.name == name; });
    if (found == std::end(kNames)) return std::nullopt;
    if (!codes.empty()) codes += ';';
    codes += found->code;
    if (dot == std::string_view::npos) return codes;
    start = dot + 1;
  }
}

class StderrSink final : public DrawSink {
 public:
  explicit StderrSink(bool live) : live_(live) {}

  bool is_live() const override { return live_; }

  // Asked anew for each frame, so that a resized terminal is picked up at the next redraw.
  std::size_t columns() const override {
    winsize size{};
    // A terminal that reports zero columns counts as one of unknown width, like a failed call.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultColumns;
  }

  bool colours() const override { return progress_colours(); }

  // A bar that cannot be drawn is not an error of the run: a failed write is dropped.
  void write(std::string_view frame) override {
    (void)posix_file::write_all(STDERR_FILENO, frame);
  }

 private:
  const bool live_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sinks, colours, time texts

std::shared_ptr<DrawSink> make_stderr_sink(bool live) {
  return std::make_shared<StderrSink>(live);
}

void MemorySink::write(std::string_view frame) {
  std::lock_guard lock(mutex_);
  frames_.emplace_back(frame);
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on writing.
std::vector<std::string> MemorySink::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::string MemorySink::text() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const std::string& frame : frames_) out += frame;
  return out;
}

std::string MemorySink::last_frame() const {
  std::lock_guard lock(mutex_);
  return frames_.empty() ? std::string() : frames_.back();
}

bool decide_progress_colours(bool stdout_is_terminal, const char* no_color, const char* term,
                             const char* clicolor, const char* clicolor_force) {
  // Tested first, so a forcing value wins over NO_COLOR, over a dumb terminal and over output that
  // is not a terminal.
  if (clicolor_force != nullptr && !is_zero_text(clicolor_force)) return true;
  return stdout_is_terminal && no_color == nullptr && term != nullptr &&
         std::strcmp(term, "dumb") != 0 && (clicolor == nullptr || !is_zero_text(clicolor));
}

bool progress_colours() {
  // The initialisation of a local static is thread-safe, so bars that draw for the first time at
  // the same moment share one decision.
  static const bool on =
      decide_progress_colours(isatty(STDOUT_FILENO) == 1, std::getenv("NO_COLOR"),
                              std::getenv("TERM"), std::getenv("CLICOLOR"),
                              std::getenv("CLICOLOR_FORCE"));
  return on;
}

std::string format_elapsed_precise(std::int64_t elapsed_ns) {
  // Whole seconds, rounded down. 93605 seconds split into 1 day and 7205 seconds, which print as
  // "1d 02:00:05".
  const auto seconds = static_cast<unsigned long long>(elapsed_ns > 0 ? elapsed_ns / kNanosPerSecond : 0);
  const unsigned long long days = seconds / 86400;
  const unsigned long long in_day = seconds % 86400;
  char text[64];
  if (days > 0) {
    std::snprintf(text, sizeof text, "%llud %02llu:%02llu:%02llu", days, in_day / 3600,
                  in_day % 3600 / 60, in_day % 60);
  } else {
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu", in_day / 3600, in_day % 3600 / 60,
                  in_day % 60);
  }
  return text;
}

std::string format_eta(std::int64_t remaining_ns) {
  // Subtracting 1 before the division and adding 1 after it rounds up without overflow, even for
  // INT64_MAX, which eta_text can pass. One nanosecond gives 1 second, exactly 1'000'000'000 gives
  // 1, and one nanosecond more gives 2.
  const auto seconds = static_cast<unsigned long long>(
      remaining_ns > 0 ? (remaining_ns - 1) / kNanosPerSecond + 1 : 0);
  char text[64];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%llus", seconds);
  } else if (seconds < 3600) {
    // From here on only the two largest units are shown and the rest is cut off: 7384 seconds
    // print as "2h 03m", without the remaining 4 seconds.
    std::snprintf(text, sizeof text, "%llum %02llus", seconds / 60, seconds % 60);
  } else if (seconds < 86400) {
    std::snprintf(text, sizeof text, "%lluh %02llum", seconds / 3600, seconds % 3600 / 60);
  } else {
    std::snprintf(text, sizeof text, "%llud %02lluh", seconds / 86400, seconds % 86400 / 3600);
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// Styles

ProgressStyle::Placeholder ProgressStyle::make_part(Key key, std::string text) {
  Placeholder part;
  part.key = key;
  part.text = std::move(text);
  return part;
}

ProgressStyle::ProgressStyle() {
  parts_.push_back(make_part(Key::WideBar));
  parts_.push_back(make_part(Key::Literal, " "));
  parts_.push_back(make_part(Key::Pos));
  parts_.push_back(make_part(Key::Literal, "/"));
  parts_.push_back(make_part(Key::Len));
  chars_ = {"\u2588", "\u2591"};
}

// Reads the text between the braces from left to right: key, then after a colon the alignment, the
// width and the styles, each of them optional but in this order. "bar:40.cyan/blue" gives the bar
// key, width 40, style "36" and alternative style "34". Anything left over that does not start
// with a dot rejects the placeholder.
std::optional<ProgressStyle::Placeholder> ProgressStyle::parse_placeholder(std::string_view body) {
  struct KeyName {
    std::string_view name;
    Key key;
  };
  static constexpr KeyName kKeys[] = {
      {"spinner", Key::Spinner}, {"elapsed_precise", Key::ElapsedPrecise},
      {"eta", Key::Eta},         {"bar", Key::Bar},
      {"wide_bar", Key::WideBar}, {"pos", Key::Pos},
      {"len", Key::Len},         {"msg", Key::Msg},
  };
  const std::size_t colon = body.find(':');
  const std::string_view name = body.substr(0, colon);
  const KeyName* found = std::find_if(std::begin(kKeys), std::end(kKeys),
                                      [&](const KeyName& entry) { return entry.name == name; });
  if (found == std::end(kKeys)) return std::nullopt;
  Placeholder part = make_part(found->key);
  if (colon == std::string_view::npos) return part;

  const std::string_view spec = body.substr(colon + 1);
  std::size_t i = 0;
  if (i < spec.size() && (spec[i] == '<' || spec[i] == '^' || spec[i] == '>')) {
    part.align = spec[i] == '<' ? Align::Left : spec[i] == '^' ? Align::Center : Align::Right;
    ++i;
  }
  if (i < spec.size() && spec[i] >= '0' && spec[i] <= '9') {
    std::size_t width = 0;
    while (i < spec.size() && spec[i] >= '0' && spec[i] <= '9') {
      width = width * 10 + static_cast<std::size_t>(spec[i] - '0');
      if (width > kMaxPlaceholderWidth) return std::nullopt;
      ++i;
    }
    // Set only when digits were present, so that a missing width stays distinct from a width of 0;
    // a bar takes its default number of cells only in the first case.
    part.width = width;
  }
  if (i == spec.size()) return part;
  if (spec[i] != '.') return std::nullopt;
  const std::string_view styles = spec.substr(i + 1);
  const std::size_t slash = styles.find('/');
  // Without a slash the position is npos and substr takes the whole rest. A dot with no name after
  // it is rejected, since parse_sgr finds no empty name.
  const std::optional<std::string> main = parse_sgr(styles.substr(0, slash));
  if (!main) return std::nullopt;
  part.style = *main;
  if (slash != std::string_view::npos) {
    const std::optional<std::string> alt = parse_sgr(styles.substr(slash + 1));
    if (!alt) return std::nullopt;
    part.alt_style = *alt;
  }
  return part;
}

std::optional<ProgressStyle> ProgressStyle::from_template(std::string_view text) {
  // Starts from the default style to take over its progress characters; only the default parts are
  // dropped.
  ProgressStyle style;
  style.parts_.clear();
  std::string literal;
  // Literal text is gathered over several turns and becomes one part when a placeholder or the end
  // of the template follows. The clear() is needed because a moved-from string has an unspecified
  // value.
  const auto flush_literal = [&] {
    if (literal.empty()) return;
    style.parts_.push_back(make_part(Key::Literal, std::move(literal)));
    literal.clear();
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // A line break would add a terminal row that rows_of does not count, and the next redraw would
    // then start on the wrong row.
    if (c == '\n' || c == '\r') return std::nullopt;
    if (c != '{' && c != '}') {
      literal += c;
      ++i;
      continue;
    }
    // Doubled braces are tested before placeholders, so "{{msg}}" yields the literal text "{msg}".
    if (i + 1 < text.size() && text[i + 1] == c) {
      literal += c;
      i += 2;
      continue;
    }
    if (c == '}') return std::nullopt;
    const std::size_t close = text.find('}', i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::optional<Placeholder> part = parse_placeholder(text.substr(i + 1, close - i - 1));
    if (!part) return std::nullopt;
    flush_literal();
    // Must come before the move below, which leaves the strings of the part unspecified.
    if (!part->style.empty() || !part->alt_style.empty()) style.has_colours_ = true;
    style.parts_.push_back(std::move(*part));
    i = close + 1;
  }
  flush_literal();
  return style;
}

void ProgressStyle::set_progress_chars(std::string_view chars) {
  std::vector<std::string> split;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const auto byte = static_cast<unsigned char>(chars[i]);
    // A lead byte opens a new entry and continuation bytes join the current one, so a multi-byte
    // character stays whole. The empty() test gives a leading continuation byte an entry to go to.
    if (!utf8::is_continuation(byte) || split.empty()) split.emplace_back();
    split.back() += chars[i];
  }
  // render_bar takes the filled cell from the front and the unfilled cell from the back, so two
  // entries are the least that can tell the halves apart.
  if (split.size() < 2) broken_invariant("progress display: a bar needs at least two progress characters");
  chars_ = std::move(split);
}

// Builds the filled cells, at most one head cell and the rest, which together make exactly `cells`
// cells. Position 5 of 8 on 4 cells with two middle characters: scaled is 20, filled is 2, the
// remainder 4 gives fraction 4 * 2 / 8 = 1, so the head is chars_[2] and one unfilled cell
// remains.
std::string ProgressStyle::render_bar(const BarSnapshot& bar, const Placeholder& part,
                                      std::size_t cells, bool colours) const {
  // Stays at this value for a bar of length 0, which is drawn full and never divided by its
  // length.
  std::size_t filled = cells;
  std::string_view head;
  if (bar.length != 0) {
    // The position may run past the length. Without the clamp, filled could exceed cells and the
    // unsigned subtraction for the rest would wrap.
    const std::uint64_t position = std::min(bar.position, bar.length);
    // The product of a 64-bit position and the cell count can exceed 64 bits, hence the wider
    // type.
    const u128 scaled = static_cast<u128>(position) * cells;
    filled = static_cast<std::size_t>(scaled / bar.length);
    if (chars_.size() >= 3 && position > 0 && filled < cells) {
      // Several middle characters divide the head cell by its filled fraction.
      const std::size_t middle = chars_.size() - 2;
      // The remainder is below the length, so the fraction is below `middle` and the index never
      // reaches the last character, which is the unfilled one.
      const auto fraction = static_cast<std::size_t>(scaled % bar.length * middle / bar.length);
      head = chars_[1 + fraction];
    }
  }
  const std::size_t rest = cells - filled - (head.empty() ? 0 : 1);
  std::string done = repeat(chars_.front(), filled);
  done += head;
  const std::string& rest_style = part.alt_style.empty() ? part.style : part.alt_style;
  return styled(std::move(done), part.style, colours) +
         styled(repeat(chars_.back(), rest), rest_style, colours);
}

namespace {

// Negative aligns left, positive right, zero centres. Text as wide as the width or wider is
// returned uncut. Centring "abc" in 10 columns leaves 7 blanks, 3 before and 4 after, so an odd
// blank goes to the right.
std::string pad(std::string text, std::optional<std::size_t> width, int align) {
  const std::size_t have = display_width(text);
  if (!width || *width <= have) return text;
  const std::size_t missing = *width - have;
  const std::size_t before = align < 0 ? 0 : align > 0 ? missing : missing / 2;
  return std::string(before, ' ') + text + std::string(missing - before, ' ');
}

std::string eta_text(const BarSnapshot& bar) {
  // Also covers a length of 0, and keeps the unsigned subtraction below from wrapping when the
  // position is past the length.
  if (bar.finished || bar.position >= bar.length) return format_eta(0);
  // With no progress there is no rate to project from, and the formula below would divide by zero.
  if (bar.position == 0) return "?";
  const double elapsed = static_cast<double>(std::max<std::int64_t>(bar.elapsed_ns, 0));
  // Assumes that the rest goes at the average rate so far: 10 seconds for 25 of 100 leave 10 * 75
  // / 25 = 30 seconds.
  const double remaining = elapsed * static_cast<double>(bar.length - bar.position) /
                           static_cast<double>(bar.position);
  // Converting a double that does not fit into a 64-bit integer is undefined, so large estimates
  // are capped before the cast.
  return format_eta(remaining >= 9.0e18 ? INT64_MAX : static_cast<std::int64_t>(remaining));
}

}  // namespace

// Works in two passes, because a wide bar can be sized only once the width of all other parts is
// known. The first pass fills `pieces` at the index of each part and adds up `used`; the second
// fills the gaps left for wide bars, so the template order is kept.
std::string ProgressStyle::render(const BarSnapshot& bar, bool colours,
                                  std::size_t columns) const {
  std::vector<std::string> pieces(parts_.size());
  std::size_t used = 0;
  std::size_t wide_bars = 0;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const Placeholder& part = parts_[i];
    const int align = part.align == Align::Left ? -1 : part.align == Align::Right ? 1 : 0;
    std::string text;
    switch (part.key) {
      case Key::Literal:
        pieces[i] = part.text;
        used += display_width(part.text);
        continue;
      case Key::WideBar:
        ++wide_bars;
        continue;
      case Key::Bar:
        // Leaves the switch by `continue`, since render_bar has already styled both halves and the
        // width has been spent on cells rather than padding.
        pieces[i] = render_bar(bar, part, part.width.value_or(kDefaultBarCells), colours);
        used += display_width(pieces[i]);
        continue;
      case Key::Spinner:
        text = bar.finished ? kSpinnerFinished : kSpinnerFrames[bar.ticks % kSpinnerFrames.size()];
        break;
      case Key::ElapsedPrecise:
        text = format_elapsed_precise(bar.elapsed_ns);
        break;
      case Key::Eta:
        text = eta_text(bar);
        break;
      case Key::Pos:
        text = std::to_string(bar.position);
        break;
      case Key::Len:
        text = std::to_string(bar.length);
        break;
      case Key::Msg:
        text = std::string(bar.message);
        break;
    }
    // Padding comes before styling, so the blanks lie inside the style and are, for example,
    // underlined with the text.
    pieces[i] = styled(pad(std::move(text), part.width, align), part.style, colours);
    used += display_width(pieces[i]);
  }
  if (wide_bars > 0) {
    // The wide bars share the remaining columns equally. The default template at 50/100 uses 1 + 2
    // + 1 + 3 = 7 columns, which leaves 73 cells on 80 columns; two bars would get 36 each and one
    // column would stay empty. When nothing is left the bars get 0 cells, and a width given in the
    // template is not used.
    const std::size_t cells = columns > used ? (columns - used) / wide_bars : 0;
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      if (parts_[i].key == Key::WideBar) pieces[i] = render_bar(bar, parts_[i], cells, colours);
    }
  }
  std::string line;
  for (const std::string& piece : pieces) line += piece;
  return line;
}

// ---------------------------------------------------------------------------------------------
// Drawing

namespace detail {

// A token bucket: a full burst at the start, one more redraw per interval.
class RedrawLimiter {
 public:
  // The first call only sets the reference time. A `now` at or before last_ earns nothing:
  // pass_update reads the clock before it waits for the lock, so times can arrive out of order.
  bool allow(std::int64_t now) {
    if (!started_) {
      started_ = true;
      last_ = now;
    } else if (now > last_) {
      const std::int64_t gained = (now - last_) / kRedrawIntervalNs;
      if (gained > 0) {
        tokens_ = std::min(kRedrawBurst, tokens_ + gained);
        // Moves on by whole intervals only, so the leftover time counts towards the next token.
        // With last_ at 0 and now at 120 ms, two tokens are gained and last_ becomes 100 ms, which
        // keeps the 20 ms.
        last_ += gained * kRedrawIntervalNs;
      }
    }
    if (tokens_ == 0) return false;
    --tokens_;
    return true;
  }

 private:
  bool started_ = false;
  std::int64_t last_ = 0;
  std::int64_t tokens_ = kRedrawBurst;
};

// The block of lines a target has on the terminal.
struct Screen {
  std::size_t rows = 0;  // rows of the open block, 0 when none is open
  bool closed = false;   // the last frame ended a block whose lines were all finished
  // Belongs to the block, so the members of a container share one allowance, while a bar on its
  // own sink has one to itself.
  RedrawLimiter limiter;
};

// Writes `lines` as one frame that replaces the open block: back to the block's first row,
// clear to the end of the screen, the lines. A closing frame ends with a newline, so that
// later output starts below the block.
void draw_block(DrawSink& sink, Screen& screen, const std::vector<std::string_view>& lines,
                bool closing) {
  std::string frame;
  // An open block has no trailing newline, so the cursor is still on its last row and rows - 1
  // steps up reach the first.
  if (screen.rows > 0) {
    frame += '\r';
    if (screen.rows > 1) frame += "\x1b[" + std::to_string(screen.rows - 1) + "A";
    frame += "\x1b[J";
  }
  const std::size_t columns = sink.columns();
  std::size_t rows = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) frame += '\n';
    frame += lines[i];
    rows += rows_of(lines[i], columns);
  }
  if (closing) {
    frame += '\n';
    // With no open block, the next frame moves nowhere and erases nothing, so the closed lines
    // stay on the terminal.
    screen.rows = 0;
    screen.closed = true;
  } else {
    screen.rows = rows;
    screen.closed = false;
  }
  sink.write(frame);
}

// Shared by the container handle and its member bars. The mutex guards members, order and screen;
// `sink` is const, so bars read it without that lock.
struct MultiState {
  struct Member {
    std::optional<std::string> line;  // none while hidden or never rendered
    bool finished = false;
  };

  explicit MultiState(std::shared_ptr<DrawSink> target) : sink(std::move(target)) {}

  // The id is a slot in `members`. Slots are never erased, so the ids that bars hold stay valid;
  // only `order` is rearranged. With order [0, 1], join(0) returns 2 and gives [2, 0, 1]. The
  // min() turns the SIZE_MAX from add() into an append.
  std::size_t join(std::size_t index) {
    std::lock_guard lock(mutex);
    const std::size_t id = members.size();
    members.emplace_back();
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(std::min(index, order.size())), id);
    return id;
  }

  // Nothing is redrawn here: the line stays on the terminal until another member's update draws
  // the block again.
  void leave(std::size_t id) {
    std::lock_guard lock(mutex);
    order.erase(std::remove(order.begin(), order.end(), id), order.end());
    members[id] = Member{};
  }

  // Unlike leave(), keeps the id in `order`, so the bar still counts as a member while update()
  // skips its empty slot.
  void hide(std::size_t id) {
    std::lock_guard lock(mutex);
    members[id] = Member{};
  }

  // Records the line without drawing; the next frame that any member causes will show it.
  void store(std::size_t id, std::string line, bool finished) {
    std::lock_guard lock(mutex);
    members[id] = Member{std::move(line), finished};
  }

  void update(std::size_t id, std::string line, bool finished, bool force, std::int64_t now) {
    std::lock_guard lock(mutex);
    // Saved before the limiter is asked, so a line whose own redraw is refused still shows in a
    // later frame.
    members[id] = Member{std::move(line), finished};
    std::vector<std::string_view> lines;
    bool all_finished = true;
    for (const std::size_t member : order) {
      if (!members[member].line) continue;
      // These views point into `members` and stay valid only because the mutex is held until
      // draw_block returns.
      lines.push_back(*members[member].line);
      all_finished = all_finished && members[member].finished;
    }
    // A closed block already shows its finished lines, and drawing them again would print a second
    // copy below. Once an unfinished line is there, as after a reset, the test lets it through and
    // a new block opens.
    if (lines.empty() || (screen.closed && all_finished)) return;
    // `force` is tested first, so a forced redraw takes no token from the limiter.
    if (!force && !screen.limiter.allow(now)) return;
    draw_block(*sink, screen, lines, all_finished);
  }

  const std::shared_ptr<DrawSink> sink;
  mutable std::mutex mutex;
  std::vector<Member> members;     // by member id
  std::vector<std::size_t> order;  // member ids in drawing order
  Screen screen;
};

// Once the bar is shared, the mutex guards the fields declared here, while the atomics inherited
// from BarCore are also used without it. `target` decides which of the fields marked Terminal or
// Member are in use.
struct BarState final : BarCore {
  enum class Target { Hidden, Terminal, Member };

  BarState(std::uint64_t bar_length, const ProgressClock* bar_clock) : length(bar_length) {
    // Must be set before now_ns(), which would otherwise read the steady clock and give a start
    // time from the wrong clock.
    clock = bar_clock;
    start_ns = now_ns();
    // The gate opens at the start moment, so the first position update goes through at once.
    next_update_ns.store(start_ns, std::memory_order_relaxed);
  }

  // Release: a bar still unfinished is finished in place and drawn so.
  ~BarState() {
    std::lock_guard lock(mutex);
    if (finished) return;
    position.store(length, std::memory_order_relaxed);
    finished = true;
    // Forced, as no later update could make up for a refused redraw. A member's slot outlives the
    // bar, so the container's later frames keep showing this line.
    draw(now_ns(), true);
  }

  // The caller holds the bar's mutex: the snapshot only views `message`. The position is read
  // afresh and may be newer than the update that led here.
  std::string render_line(const DrawSink& out, std::int64_t now) const {
    const BarSnapshot snapshot{
        .position = position.load(std::memory_order_relaxed),
        .length = length,
        .message = message,
        .elapsed_ns = now - start_ns,
        .ticks = ticks,
        .finished = finished,
    };
    const bool colours = style.has_colours() && out.colours();
    return style.render(snapshot, colours, out.columns());
  }

  // Draws the bar on its target; `force` passes the redraw limit. The mutex is held.
  void draw(std::int64_t now, bool force) {
    switch (target) {
      case Target::Hidden:
        return;
      case Target::Terminal: {
        // Finishing a bar twice would otherwise print its line again below the closed one. reset()
        // clears `finished`, and the next draw then starts a new line.
        if (!sink->is_live() || (screen.closed && finished)) return;
        // Asked before rendering, so a refused redraw costs no formatting.
        if (!force && !screen.limiter.allow(now)) return;
        const std::string line = render_line(*sink, now);
        draw_block(*sink, screen, {line}, finished);
        return;
      }
      case Target::Member:
        if (!multi->sink->is_live()) return;
        // Rendered even when the limiter will refuse the redraw, because the container needs the
        // latest line for frames caused by other members.
        multi->update(member, render_line(*multi->sink, now), finished, force, now);
        return;
    }
  }

  // Leaves the container the bar is a member of, if any. The mutex is held.
  void leave_container() {
    if (target == Target::Member) multi->leave(member);
    multi.reset();
  }

  mutable std::mutex mutex;
  std::uint64_t length;
  std::string message;
  std::int64_t start_ns = 0;
  bool finished = false;
  std::uint64_t ticks = 0;
  ProgressStyle style;
  Target target = Target::Hidden;
  std::shared_ptr<DrawSink> sink;     // Terminal
  Screen screen;                      // Terminal
  std::shared_ptr<MultiState> multi;  // Member
  std::size_t member = 0;             // Member
};

namespace {
// The cast is valid because both ways of making a bar, the public constructor and hidden(), create
// a BarState.
BarState& state_of(const std::shared_ptr<BarCore>& core) {
  return static_cast<BarState&>(*core);
}
}  // namespace

// `due` is the gate value the caller saw. If two threads see 5'000'000 and arrive at 5'200'000,
// one moves the gate to 6'200'000 and the other's exchange fails. The loser drops only its redraw:
// its position is already stored and shows in the next frame. Relaxed order is enough, since the
// mutex guards the rest of the state.
void pass_update(BarCore& core, std::int64_t now, std::int64_t due) noexcept {
  // Of the updates that find the gate open, the one that moves it on goes through.
  if (!core.next_update_ns.compare_exchange_strong(due, now + kUpdateIntervalNs,
                                                   std::memory_order_relaxed)) {
    return;
  }
  BarState& bar = static_cast<BarState&>(core);
  std::lock_guard lock(bar.mutex);
  ++bar.ticks;
  bar.draw(now, false);
}

// Leaves next_update_ns alone, so advances do not hold back a set_position that is due.
void pass_advance(BarCore& core) noexcept {
  BarState& bar = static_cast<BarState&>(core);
  std::lock_guard lock(bar.mutex);
  ++bar.ticks;
  bar.draw(bar.now_ns(), false);
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Bars and containers

ProgressBar::ProgressBar(std::uint64_t length, std::shared_ptr<DrawSink> sink,
                         const ProgressClock* clock) {
  auto state = std::make_shared<detail::BarState>(length, clock);
  state->target = detail::BarState::Target::Terminal;
  if (!sink) broken_invariant("progress display: a bar made without a sink");
  state->sink = std::move(sink);
  // One reading is enough, because a sink's liveness is fixed for its life.
  state->draws.store(state->sink->is_live(), std::memory_order_relaxed);
  // BarCore has no virtual destructor. The shared_ptr keeps the deleter of the BarState it was
  // made for, so ~BarState still runs and draws the final line when the last handle goes.
  core_ = std::move(state);
}

ProgressBar ProgressBar::hidden(std::uint64_t length) {
  return ProgressBar(std::make_shared<detail::BarState>(length, nullptr));
}

// The tick count is kept, so the spinner goes on from its current frame. The redraw is subject to
// the limit, so the reset may show only with a later update.
void ProgressBar::reset() const {
  detail::BarState& bar = detail::state_of(core_);
  std::lock_guard lock(bar.mutex);
  const std::int64_t now = bar.now_ns();
  bar.position.store(0, std::memory_order_relaxed);
  bar.start_ns = now;
  bar.finished = false;
  bar.draw(now, false);
}

// Does not pass the millisecond gate and does not advance the spinner; only the redraw limit
// applies.
void ProgressBar::set_message(std::string text) const {
  detail::BarState& bar = detail::state_of(core_);
  std::lock_guard lock(bar.mutex);
  bar.message = std::move(text);
  bar.draw(bar.now_ns(), false);
}

void ProgressBar::finish_with_message(std::string text) const {
  detail::BarState& bar = detail::state_of(core_);
  std::lock_guard lock(bar.mutex);
  bar.position.store(bar.length, std::memory_order_relaxed);
  bar.message = std::move(text);
  // Set before draw(), which passes it on so that the frame closes the line when no unfinished one
  // is left in the block.
  bar.finished = true;
  bar.draw(bar.now_ns(), true);
}

void ProgressBar::set_style(ProgressStyle style) const {
  detail::BarState& bar = detail::state_of(core_);
  std::lock_guard lock(bar.mutex);
  bar.style = std::move(style);
  // A member's line shows in the block from the start, before its first update.
  if (bar.target == detail::BarState::Target::Member && bar.multi->sink->is_live()) {
    // Uses store() rather than update(), so neither the terminal nor the redraw allowance is
    // touched.
    bar.multi->store(bar.member, bar.render_line(*bar.multi->sink, bar.now_ns()), bar.finished);
  }
}

void ProgressBar::set_hidden() const {
  detail::BarState& bar = detail::state_of(core_);
  std::lock_guard lock(bar.mutex);
  // A hidden member stays a member and takes no line.
  if (bar.target == detail::BarState::Target::Member) bar.multi->hide(bar.member);
  // Must follow hide(), which reaches the container through this pointer.
  bar.multi.reset();
  bar.sink.reset();
  bar.target = detail::BarState::Target::Hidden;
  // An update that read `draws` as true just before this still reaches draw(), where the hidden
  // target makes it return.
  bar.draws.store(false, std::memory_order_relaxed);
}

std::uint64_t ProgressBar::length() const {
  detail::BarState& bar = detail::state_of(core_);
  std::lock_guard lock(bar.mutex);
  return bar.length;
}

std::string ProgressBar::message() const {
  detail::BarState& bar = detail::state_of(core_);
  std::lock_guard lock(bar.mutex);
  return bar.message;
}

bool ProgressBar::is_finished() const {
  detail::BarState& bar = detail::state_of(core_);
  std::lock_guard lock(bar.mutex);
  return bar.finished;
}

MultiProgress::MultiProgress(std::shared_ptr<DrawSink> sink) {
  if (!sink) broken_invariant("progress display: a container made without a sink");
  state_ = std::make_shared<detail::MultiState>(std::move(sink));
}

void MultiProgress::add(const ProgressBar& bar) { insert(SIZE_MAX, bar); }

void MultiProgress::insert(std::size_t index, const ProgressBar& bar) {
  // join() takes and releases the container's mutex before the bar's is locked. The new slot has
  // no line yet, so a frame drawn in between skips it.
  const std::size_t id = state_->join(index);
  detail::BarState& member = detail::state_of(bar.core_);
  std::lock_guard lock(member.mutex);
  // Must come before `multi` and `member` are overwritten, since they name the slot to give up in
  // the old container.
  member.leave_container();
  member.target = detail::BarState::Target::Member;
  member.multi = state_;
  member.member = id;
  member.sink.reset();
  member.screen = detail::Screen{};
  member.draws.store(state_->sink->is_live(), std::memory_order_relaxed);
  if (state_->sink->is_live()) {
    // Gives the slot its line without drawing, so the bar appears with the next frame of the block
    // even if it is not updated itself.
    state_->store(id, member.render_line(*state_->sink, member.now_ns()), member.finished);
  }
}

std::size_t MultiProgress::member_count() const {
  std::lock_guard lock(state_->mutex);
  // Counts `order` rather than `members`, which keeps the emptied slots of bars that have left.
  return state_->order.size();
}

}  // namespace tolvex::runner
