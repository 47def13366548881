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

ssize_t read_retrying(int fd, void* buffer, std::size_t size) noexcept {
  ssize_t n;
  do {
    n = ::read(fd, buffer, std::min(size, kLargestRequest));
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace tolvex::posix_file
