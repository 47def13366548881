#include "runner/output/results_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <utility>

#include "runner/output/results_table.hpp"
#include "support/posix_file.hpp"

namespace tolvex::runner {
namespace {

// Links followed at most before a path counts as a loop, as the system itself counts.
constexpr int kMaxLinks = 40;

// The directory part of `path` ("a/b" gives "a", "b" gives ".", "/b" gives "/").
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The text of the symbolic link at `path`, or the error number.
Expected<std::string, int> read_link(const std::string& path) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
    if (n < 0) return unexpected(errno);
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

// The file a write to `path` lands in: `path` with every symbolic link at its end followed
// (a dangling link gives the missing file it names), or the error number.
Expected<std::string, int> write_target(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0) {
      if (errno == ENOENT) return current;
      return unexpected(errno);
    }
    if (!S_ISLNK(status.st_mode)) return current;
    const auto link = read_link(current);
    if (!link) return unexpected(link.error());
    current = !link->empty() && link->front() == '/' ? *link : parent_of(current) + "/" + *link;
  }
  return unexpected(ELOOP);
}

// A fresh file of a name no one else uses in `directory`, created with the bits 0o666 before
// the file-creation mask, as the savefile itself would be; its path is stored in `path`.
Expected<posix_file::UniqueFd, int> create_temporary(const std::string& directory,
                                                     std::string& path) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    path = directory + "/.tolvex-results-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1)) + "-" + std::to_string(now.tv_nsec) + ".tmp";
    const int fd = posix_file::open_retrying(path.c_str(),
                                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return posix_file::UniqueFd(fd);
    if (errno != EEXIST) return unexpected(errno);
  }
  return unexpected(EEXIST);
}

// How the table reaches `target`, the file the savefile names.
struct Plan {
  std::string target;
  bool in_place = false;
  bool exists = false;
  struct stat existing {};
};

// The plan for `savefile`, or the error number its open would meet. Touches no file.
Expected<Plan, int> plan_for(const std::string& savefile) {
  if (savefile.empty()) return unexpected(ENOENT);
  if (savefile.back() == '/') {
    // A name with a trailing slash is never created or opened as a file: the open fails on its
    // directory, else as a directory.
    struct stat status {};
    const std::string name = savefile.substr(0, savefile.find_last_not_of('/') + 1);
    if (::stat(parent_of(name).c_str(), &status) != 0) return unexpected(errno);
    return unexpected(S_ISDIR(status.st_mode) ? EISDIR : ENOTDIR);
  }
  Plan plan;
  // The file the open would reach, as the system follows the links; the path that names it is
  // worked out from the link texts, which is where a new file is created.
  if (::stat(savefile.c_str(), &plan.existing) != 0) {
    if (errno != ENOENT) return unexpected(errno);
    TOLVEX_TRY(plan.target, write_target(savefile));
    return plan;
  }
  plan.exists = true;
  if (S_ISDIR(plan.existing.st_mode)) return unexpected(EISDIR);
  if (::faccessat(AT_FDCWD, savefile.c_str(), W_OK, AT_EACCESS) != 0) return unexpected(errno);
  auto target = write_target(savefile);
  struct stat at_target {};
  // A link whose text is no path to the file (/dev/stdout, /proc/self/fd/1 on a pipe or on a
  // file opened elsewhere) gives no name to rename onto: the file is written in place.
  const bool same_file = target && ::stat(target->c_str(), &at_target) == 0 &&
                         at_target.st_dev == plan.existing.st_dev &&
                         at_target.st_ino == plan.existing.st_ino;
  if (target) plan.target = std::move(*target);
  // Renaming a fresh file over anything else would replace a device, split hard links or take
  // the file from its owner: those are written in place.
  plan.in_place = !same_file || !S_ISREG(plan.existing.st_mode) ||
                  plan.existing.st_nlink > 1 || plan.existing.st_uid != ::geteuid();
  return plan;
}

// The results file behind an 8192-byte write buffer: a temporary beside the target that
// `commit` renames over it, or the savefile itself opened in place. A failed open, write or
// flush is the operating-system error. Dropped uncommitted, a temporary is removed; a file
// written in place gets the buffer's remainder as far as possible and stays.
class ResultsFile {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  static Expected<ResultsFile> open(const std::string& savefile) {
    if (posix_file::has_nul(savefile)) {
      return unexpected(RunError(std::string(posix_file::kNulInPath)));
    }
    auto plan = plan_for(savefile);
    if (!plan) return unexpected(os_error(plan.error()));
    ResultsFile file(std::move(*plan));
    if (!file.plan_.in_place) {
      auto temporary = create_temporary(parent_of(file.plan_.target), file.temporary_);
      if (temporary) {
        file.fd_ = std::move(*temporary);
        return file;
      }
      // A directory that takes no new file still lets an existing writable file be rewritten.
      if (!file.plan_.exists) return unexpected(os_error(temporary.error()));
      file.temporary_.clear();
      file.plan_.in_place = true;
    }
    file.fd_ = posix_file::UniqueFd(posix_file::open_retrying(
        savefile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file.fd_.valid()) return unexpected(os_error(errno));
    return file;
  }

  ResultsFile(ResultsFile&& other) noexcept
      : plan_(std::move(other.plan_)),
        temporary_(std::exchange(other.temporary_, {})),
        fd_(std::move(other.fd_)),
        buffer_(std::move(other.buffer_)),
        used_(std::exchange(other.used_, 0)) {}
  ResultsFile& operator=(ResultsFile&&) = delete;
  ~ResultsFile() {
    if (!temporary_.empty()) {
      (void)fd_.close();
      ::unlink(temporary_.c_str());
    } else if (fd_.valid()) {
      (void)flush();
      (void)fd_.close();
    }
  }

  // Appends `text`: through the buffer, or directly when it is at least as large as the buffer.
  Expected<void> write(std::string_view text) {
    if (used_ + text.size() > kBufferSize) TOLVEX_TRY_VOID(flush());
    if (text.size() >= kBufferSize) return write_all(text);
    std::memcpy(buffer_.get() + used_, text.data(), text.size());
    used_ += text.size();
    return {};
  }

  // Writes the buffer; on a failure the part not yet written stays buffered.
  Expected<void> flush() {
    std::size_t written = 0;
    auto outcome = write_all(std::string_view(buffer_.get(), used_), &written);
    std::memmove(buffer_.get(), buffer_.get() + written, used_ - written);
    used_ -= written;
    return outcome;
  }

  // Flushes the buffer and ends the file: a temporary takes the existing file's permission bits,
  // reaches the disk and is renamed over the target; a file written in place is closed, an
  // error of the close not reported.
  Expected<void> commit() {
    TOLVEX_TRY_VOID(flush());
    if (temporary_.empty()) {
      (void)fd_.close();
      return {};
    }
    const int fd = fd_.get();
    if (plan_.exists) {
      // Kept where the file system allows (one without permission bits refuses, and needs none);
      // the owner is ours already, else the file is written in place.
      (void)::fchown(fd, static_cast<uid_t>(-1), plan_.existing.st_gid);
      (void)::fchmod(fd, plan_.existing.st_mode & 07777);
    }
    if (::fsync(fd) != 0 && errno != EINVAL) return unexpected(os_error(errno));
    if (const int failure = fd_.close(); failure != 0) return unexpected(os_error(failure));
    // On any failure up to here the destructor removes the temporary.
    if (::rename(temporary_.c_str(), plan_.target.c_str()) != 0) return unexpected(os_error(errno));
    temporary_.clear();
    return {};
  }

 private:
  explicit ResultsFile(Plan plan)
      : plan_(std::move(plan)), buffer_(std::make_unique<char[]>(kBufferSize)) {}

  Expected<void> write_all(std::string_view text, std::size_t* written = nullptr) {
    const int failure = posix_file::write_all(fd_.get(), text, written);
    if (failure == posix_file::kNoProgress) {
      return unexpected(RunError("failed to write the buffered data"));
    }
    if (failure != 0) return unexpected(os_error(failure));
    return {};
  }

  Plan plan_;
  std::string temporary_;  // empty when written in place or once renamed
  posix_file::UniqueFd fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

}  // namespace

Expected<void> check_results_file(const std::string& savefile) {
  if (posix_file::has_nul(savefile)) {
    return unexpected(RunError(std::string(posix_file::kNulInPath)));
  }
  auto plan = plan_for(savefile);
  if (!plan) return unexpected(os_error(plan.error()));
  if (plan->in_place) return {};
  std::string probe;
  auto temporary = create_temporary(parent_of(plan->target), probe);
  if (!temporary) {
    if (plan->exists) return {};  // the existing file will be written in place
    return unexpected(os_error(temporary.error()));
  }
  (void)temporary->close();
  ::unlink(probe.c_str());
  return {};
}

Expected<void> save_results_table(const std::string& savefile,
                                  const monte_carlo::ObservableSelection& selection,
                                  const std::vector<monte_carlo::TemperatureResult>& results) {
  TOLVEX_TRY(ResultsFile file, ResultsFile::open(savefile));
  const TextSink sink = [&file](std::string_view text) { return file.write(text); };
  TOLVEX_TRY_VOID(format_results_header(selection, sink));
  TOLVEX_TRY_VOID(file.write("\n"));
  for (const monte_carlo::TemperatureResult& result : results) {
    TOLVEX_TRY_VOID(format_results_row(result, sink));
    TOLVEX_TRY_VOID(file.write("\n"));
  }
  return file.commit();
}

}  // namespace tolvex::runner
