/*
 * Turns a structure configuration into cell vectors and site positions, after checking that its
 * keys form an allowed combination. File input passes a name or format check, is read whole under
 * a size limit and goes to `parse_poscar`; inline input is copied as given. Both routes meet in
 * one list of all atoms, from which the optional index list then picks and orders the sites. Each
 * step returns its error at once, so a later step can rely on what earlier ones checked. The index
 * check that takes only a count repeats the selection rules without needing positions.
 */
#include "config/structure.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>

#include "config/poscar.hpp"
#include "support/posix_file.hpp"
#include "support/utf8.hpp"

namespace tolvex::config {
namespace {

using Vec3 = std::array<double, 3>;

// Works on single bytes and ignores the locale. The bytes of multi-byte UTF-8 characters lie
// outside A to Z, so they pass through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = ascii_lower(c);
  return lowered;
}

// The argument must already be lower-case: "VASP" itself would not match.
bool is_vasp_name(std::string_view lowered) {
  return lowered == "vasp" || lowered == "poscar" || lowered == "contcar";
}

// The last component of a "/"-separated path, skipping empty and "." components; none when
// that component is ".." or nothing remains.
std::optional<std::string_view> file_name_of(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t start = 0;
  // For "run/./POSCAR/" the components are "run", ".", "POSCAR" and an empty one, so `last` ends
  // as "POSCAR". Once no slash is left, `end` is the path size and `start` moves one past it,
  // which ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != ".") last = component;
    start = end + 1;
  }
  // Only a final ".." is refused; "../POSCAR" still gives "POSCAR". The result is a view into
  // `path` and must not outlive its characters.
  if (last && *last == "..") return std::nullopt;
  return last;
}

// `message` comes without a trailing space, since the text added next starts with one: "failed to
// read" gives "failed to read POSCAR `run/POSCAR`".
std::string quoted_path(const char* message, std::string_view path) {
  std::string text = message;
  text += " POSCAR `";
  text += path;
  text += '`';
  return text;
}

// The largest structure file read: the whole file is held in memory.
constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;
// States the value of `kMaxFileBytes` in words, so the two must change together.
constexpr const char* kFileTooLarge = "file is larger than 64 MiB";

[[gnu::cold]] Unexpected<RunError> read_failure(const std::string& path, RunError cause) {
  return unexpected(RunError(quoted_path("failed to read", path), std::move(cause)));
}

// The whole text of the regular file at `path`, exactly as configured.
Expected<std::string> read_structure_file(const std::string& path) {
  // The system call would see the path cut at the first NUL byte: refuse it instead.
  if (posix_file::has_nul(path)) {
    return unexpected(RunError(quoted_path("failed to open", path),
                               RunError(std::string(posix_file::kNulInPath))));
  }
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait for one for ever; on the
  // regular file that is read the flag changes nothing.
  const posix_file::UniqueFd file(
      posix_file::open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.valid()) return unexpected(RunError(quoted_path("failed to open", path), os_error(errno)));

  struct stat status {};
  // Asking the open descriptor rather than the path means the type and size belong to the very
  // file read below, even if the path is replaced meanwhile.
  if (::fstat(file.get(), &status) != 0) return read_failure(path, os_error(errno));
  // A directory fails as its read would; a device or FIFO could be read without end or block.
  if (S_ISDIR(status.st_mode)) return read_failure(path, os_error(EISDIR));
  if (!S_ISREG(status.st_mode)) return read_failure(path, RunError("not a regular file"));
  // A file of exactly 67108864 bytes is still accepted.
  if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > kMaxFileBytes) {
    return read_failure(path, RunError(kFileTooLarge));
  }

  std::string text;
  text.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[65536];
  // Only a read of zero bytes ends the loop; the size from `fstat` merely sets the reservation.
  // `text` never grows past the limit, so the subtraction below cannot wrap: with 67100000 bytes
  // held, at most 8864 more are accepted.
  for (;;) {
    const ssize_t got = posix_file::read_retrying(file.get(), buffer, sizeof buffer);
    if (got < 0) return read_failure(path, os_error(errno));
    if (got == 0) break;
    // The file may grow while it is read.
    if (static_cast<std::size_t>(got) > kMaxFileBytes - text.size()) {
      return read_failure(path, RunError(kFileTooLarge));
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  // Checked on the complete text because a multi-byte character may be split between two reads.
  if (!utf8::is_valid(text)) return read_failure(path, RunError("stream did not contain valid UTF-8"));
  return text;
}

enum class Source { Inline, File };

// The positions at the listed indices, in list order; `source` picks the wording of the
// out-of-range message.
Expected<std::vector<Vec3>> select_magnetic(const std::vector<Vec3>& all,
                                            const std::vector<std::uint64_t>& indices,
                                            Source source) {
  const std::uint64_t count = all.size();
  std::unordered_set<std::uint64_t> seen;
  std::vector<Vec3> selected;
  selected.reserve(indices.size());
  for (std::uint64_t index : indices) {
    // Indices count from zero, so 4 atoms allow 0 to 3 and an empty list allows none. This must
    // come before `all[index]`, which checks nothing itself.
    if (index >= count) {
      std::string message = "magnetic_indices contains index " + std::to_string(index) +
                            " which is out of range, ";
      message += source == Source::Inline ? "only " + std::to_string(count) + " atoms provided"
                                          : "file has only " + std::to_string(count) + " atoms";
      return unexpected(RunError(std::move(message)));
    }
    if (!seen.insert(index).second) {
      return unexpected(
          RunError("magnetic_indices contains duplicate index " + std::to_string(index)));
    }
    selected.push_back(all[index]);
  }
  return selected;
}

}  // namespace

bool check_structure_format(std::string_view file, std::optional<std::string_view> format) {
  // A format that is present but empty still decides alone, and gives false. The lowered temporary
  // lives until the call returns, so the view passed on stays valid.
  if (format) return is_vasp_name(ascii_lowered(*format));

  const std::optional<std::string_view> name = file_name_of(file);
  if (!name) return false;
  std::string_view stem = *name;
  std::optional<std::string_view> extension;
  // Only the last dot splits the name: "POSCAR.relax" has the stem "POSCAR", but "POSCAR.tar.gz"
  // has "POSCAR.tar" and is refused. A leading dot does not split, so ".vasp" has no extension.
  if (const std::size_t dot = name->rfind('.'); dot != std::string_view::npos && dot != 0) {
    stem = name->substr(0, dot);
    extension = name->substr(dot + 1);
  }
  if (extension && ascii_lowered(*extension) == "vasp") return true;
  const std::string lowered_stem = ascii_lowered(stem);
  return lowered_stem == "poscar" || lowered_stem == "contcar";
}

Expected<void> check_magnetic_indices(std::span<const std::uint64_t> indices,
                                      std::optional<std::uint64_t> count) {
  std::unordered_set<std::uint64_t> seen;
  for (std::uint64_t index : indices) {
    // The order of the two checks cannot change the error: with a count of 4, the list 7, 7
    // already fails as out of range at the first 7.
    if (!seen.insert(index).second) {
      return unexpected(
          RunError("magnetic_indices contains duplicate index " + std::to_string(index)));
    }
    if (count && index >= *count) {
      return unexpected(RunError("magnetic_indices contains index " + std::to_string(index) +
                                 " which is out of range, only " + std::to_string(*count) +
                                 " atoms provided"));
    }
  }
  return {};
}

Expected<Structure> load_structure(const StructureConf& conf) {
  // The checks below run in a fixed order, so with `file`, `cell` and `positions` all set the
  // message names `cell`. Past them, either `file` is set alone or both inline keys are, which is
  // what makes the later dereferences valid.
  const bool has_file = conf.file.has_value();
  const bool has_cell = conf.cell.has_value();
  const bool has_positions = conf.positions.has_value();
  if (has_file && has_cell) {
    return unexpected(RunError("cannot specify both `file` and `cell`"));
  }
  if (has_file && has_positions) {
    return unexpected(RunError("cannot specify both `file` and `positions`"));
  }
  if (!has_file && !has_cell && !has_positions) {
    return unexpected(
        RunError("structure must be provided: specify either `file` or `cell` and `positions`"));
  }
  if (!has_file && !has_cell) {
    return unexpected(RunError("missing `cell`: required when `positions` is set"));
  }
  if (!has_file && !has_positions) {
    return unexpected(RunError("missing `positions`: required when `cell` is set"));
  }
  if (!has_file && conf.format) {
    return unexpected(RunError("`format` is only valid when loading from a `file`"));
  }

  Structure structure;
  structure.tolerance = conf.tolerance;
  std::vector<Vec3> all;
  Source source = Source::Inline;
  if (has_file) {
    const std::string& path = *conf.file;
    std::optional<std::string_view> format;
    if (conf.format) format = *conf.format;
    // Comes before any file access, so a refused name or format gives this error even when the
    // file does not exist.
    if (!check_structure_format(path, format)) {
      return unexpected(RunError("now only support vasp format"));
    }
    TOLVEX_TRY(const std::string text, read_structure_file(path));
    TOLVEX_TRY(ParsedPoscar parsed, parse_poscar(text, path));
    structure.cell = parsed.cell;
    all = std::move(parsed.positions);
    source = Source::File;
  } else {
    structure.cell = *conf.cell;
    all = *conf.positions;
  }

  // An index list that is present but empty keeps no atoms, while an absent one keeps all. The
  // list 2, 0 makes atom 2 the first site and atom 0 the second.
  if (conf.magnetic_indices) {
    TOLVEX_TRY(structure.positions, select_magnetic(all, *conf.magnetic_indices, source));
  } else {
    structure.positions = std::move(all);
  }
  return structure;
}

}  // namespace tolvex::config
