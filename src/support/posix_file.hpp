#pragma once
// The POSIX file calls of the system, written once: each retries a call interrupted by a
// signal and resumes a partial transfer, and reports a failure by its error number, so that
// every caller keeps its own message and wraps the number with `os_error`.

#include <sys/types.h>

#include <cstddef>
#include <string_view>
#include <utility>

namespace tolvex::posix_file {

// The text of the cause when a path holds a NUL byte, which the system call would see as
// the end of the path.
inline constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";

inline bool has_nul(std::string_view path) noexcept {
  return path.find('\0') != std::string_view::npos;
}

// A descriptor owned by one object and closed, errors ignored, when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor: 0, or the error number of the failed close.
  int close() noexcept;

 private:
  void reset() noexcept { (void)close(); }
  int fd_ = -1;
};

// `open(path, flags, mode)`, retried while interrupted: the descriptor, or -1 with errno set.
// `path` must hold no NUL byte.
int open_retrying(const char* path, int flags, mode_t mode = 0) noexcept;

// Writes all `size` bytes: 0, or the error number of the failed write; `kNoProgress` when a
// write took no byte. `written`, when given, receives the bytes written either way.
inline constexpr int kNoProgress = -1;
int write_all(int fd, const void* data, std::size_t size, std::size_t* written = nullptr) noexcept;
inline int write_all(int fd, std::string_view bytes, std::size_t* written = nullptr) noexcept {
  return write_all(fd, bytes.data(), bytes.size(), written);
}

// Writes all `size` bytes at `offset` without moving the file position: as `write_all`.
int pwrite_all(int fd, const void* data, std::size_t size, off_t offset) noexcept;

// One `read`, retried while interrupted: the bytes read (0 at the end), or -1 with errno set.
ssize_t read_retrying(int fd, void* buffer, std::size_t size) noexcept;

// Points standard output and standard error (descriptors 1 and 2), where closed, at /dev/null
// opened for reading and writing, so that no file opened later gets their numbers and with
// them the log lines, progress frames and diagnostics meant for them. Open descriptors are
// left alone, descriptor 0 too; a failure leaves the descriptor closed.
void fill_closed_standard_streams() noexcept;

}  // namespace tolvex::posix_file
