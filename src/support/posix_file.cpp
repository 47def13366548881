#include "support/posix_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tolvex::posix_file {
namespace {

// One transfer asks for at most 1 GiB, which every system takes in one call.
constexpr std::size_t kLargestRequest = std::size_t{1} << 30;

}  // namespace

int UniqueFd::close() noexcept {
  if (fd_ < 0) return 0;
  const int fd = std::exchange(fd_, -1);
  // A close interrupted by a signal has released the descriptor all the same: never retry.
  return ::close(fd) == 0 ? 0 : errno;
}

int open_retrying(const char* path, int flags, mode_t mode) noexcept {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int write_all(int fd, const void* data, std::size_t size, std::size_t* written) noexcept {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  int failure = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, std::min(size - done, kLargestRequest));
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    if (n == 0) {
      failure = kNoProgress;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (written != nullptr) *written = done;
  return failure;
}

int pwrite_all(int fd, const void* data, std::size_t size, off_t offset) noexcept {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, bytes + done, std::min(size - done, kLargestRequest),
                               offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return kNoProgress;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

void fill_closed_standard_streams() noexcept {
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    UniqueFd null(open_retrying("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null.valid()) continue;
    if (null.get() == fd) {
      // The lowest free descriptor was this one: keep it, open across exec like the others.
      (void)::fcntl(null.release(), F_SETFD, 0);
      continue;
    }
    // The lowest free descriptor from `fd` on: `fd` itself, unless another thread took it
    // meanwhile, which is then left alone.
    const int copy = ::fcntl(null.get(), F_DUPFD, fd);
    if (copy >= 0 && copy != fd) ::close(copy);
  }
}

ssize_t read_retrying(int fd, void* buffer, std::size_t size) noexcept {
  ssize_t n;
  do {
    n = ::read(fd, buffer, std::min(size, kLargestRequest));
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace tolvex::posix_file
