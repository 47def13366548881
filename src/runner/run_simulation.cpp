#include "runner/run_simulation.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "config/config_reader.hpp"
#include "config/config_summary.hpp"
#include "support/logging.hpp"
#include "monte_carlo/observable_selection.hpp"
#include "monte_carlo/temperature_result.hpp"
#include "runner/exchange_resolution.hpp"
#include "runner/model_driver.hpp"
#include "runner/output/results_table.hpp"
#include "support/thread_pool.hpp"
#include "runner/validate_config.hpp"

namespace tolvex::runner {
namespace {

constexpr std::string_view kLogTarget = "tolvex::runner";

// The results file behind an 8192-byte write buffer. A failed open, write or flush is the
// operating-system error; on every exit the buffer's remainder is written out as far as
// possible and the file is closed, errors of both ignored, so a failed write leaves the
// partial file.
class ResultsFile {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  // Opens `path` as written for writing: created with permission bits 0o666 (before the
  // file-creation mask) or truncated. No directory is created.
  static Expected<ResultsFile> create(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
      return unexpected(RunError("file name contained an unexpected NUL byte"));
    }
    int fd;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return unexpected(os_error(errno));
    return ResultsFile(fd);
  }

  ResultsFile(ResultsFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        buffer_(std::move(other.buffer_)),
        used_(std::exchange(other.used_, 0)) {}
  ResultsFile& operator=(ResultsFile&&) = delete;
  ~ResultsFile() { close(); }

  // Appends `text`: through the buffer, or directly when it is at least as large as the buffer.
  Expected<void> write(std::string_view text) {
    if (used_ + text.size() > kBufferSize) TOLVEX_TRY_VOID(flush_buffer());
    if (text.size() >= kBufferSize) return write_all(text);
    std::memcpy(buffer_.get() + used_, text.data(), text.size());
    used_ += text.size();
    return {};
  }

  // Hands everything buffered to the file.
  Expected<void> flush() { return flush_buffer(); }

  // Writes out what the buffer still holds as far as possible, then closes; errors of both are
  // not reported.
  void close() {
    if (fd_ < 0) return;
    (void)flush_buffer();
    ::close(fd_);
    fd_ = -1;
  }

 private:
  explicit ResultsFile(int fd) : fd_(fd), buffer_(std::make_unique<char[]>(kBufferSize)) {}

  // Writes the buffer; on a failure the part not yet written stays buffered.
  Expected<void> flush_buffer() {
    std::size_t written = 0;
    auto outcome = write_all(std::string_view(buffer_.get(), used_), &written);
    std::memmove(buffer_.get(), buffer_.get() + written, used_ - written);
    used_ -= written;
    return outcome;
  }

  Expected<void> write_all(std::string_view text, std::size_t* written_out = nullptr) {
    std::size_t written = 0;
    Expected<void> outcome;
    while (written < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + written, text.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        outcome = unexpected(os_error(errno));
        break;
      }
      if (n == 0) {
        outcome = unexpected(RunError("failed to write the buffered data"));
        break;
      }
      written += static_cast<std::size_t>(n);
    }
    if (written_out != nullptr) *written_out = written;
    return outcome;
  }

  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

Expected<config::Config> read_configuration(std::string_view text) {
  auto config = config::read_config(text);
  if (!config) return unexpected(RunError(config.error().text()));
  return std::move(*config);
}

monte_carlo::ObservableSelection observable_selection(const config::Output& output) {
  return monte_carlo::ObservableSelection{
      .num_groups = output.group.size(),
      .energy = output.energy,
      .heat_capacity = output.heat_capacity,
      .magnetization = output.magnetization,
      .susceptibility = output.susceptibility,
      .magnetization_abs = output.magnetization_abs,
      .susceptibility_abs = output.susceptibility_abs,
      .group_magnetization = output.group_magnetization,
      .group_susceptibility = output.group_susceptibility,
      .group_magnetization_abs = output.group_magnetization_abs,
      .group_susceptibility_abs = output.group_susceptibility_abs,
  };
}

// The header line and one line per result, each followed by a line feed, then the flush.
Expected<void> write_results_table(ResultsFile& file,
                                   const monte_carlo::ObservableSelection& selection,
                                   const std::vector<monte_carlo::TemperatureResult>& results) {
  const TextSink sink = [&file](std::string_view text) { return file.write(text); };
  TOLVEX_TRY_VOID(format_results_header(selection, sink));
  TOLVEX_TRY_VOID(file.write("\n"));
  for (const monte_carlo::TemperatureResult& result : results) {
    TOLVEX_TRY_VOID(format_results_row(result, sink));
    TOLVEX_TRY_VOID(file.write("\n"));
  }
  return file.flush();
}

}  // namespace

Expected<void> run_simulation(std::string_view text) {
  TOLVEX_TRY(config::Config config, read_configuration(text));
  TOLVEX_TRY_VOID(validate_config(config));
  TOLVEX_TRY_VOID(resolve_exchange_bonds(config));
  TOLVEX_TRY_VOID(normalize_anisotropy(config));
  // The summary loads the structure once more; skip it when the line would not be written.
  if (log_enabled(LogLevel::Info)) log_info(kLogTarget, config::format_config_summary(config));
  const monte_carlo::ObservableSelection selection = observable_selection(config.output);

  // Declared in this order so that every exit closes the file first, then drops the results and
  // tears the pool down, without waiting for its workers.
  TOLVEX_TRY(ThreadPool pool, ThreadPool::build(config.simulation.num_threads));
  TOLVEX_TRY(std::vector<monte_carlo::TemperatureResult> results,
             pool.run_blocking([&] { return dispatch_model(config, selection, pool); }));

  const std::string& savefile = config.output.savefile;
  TOLVEX_TRY(ResultsFile file, ResultsFile::create(savefile));
  TOLVEX_TRY_VOID(write_results_table(file, selection, results));
  log_info(kLogTarget, "Simulation completed. Results saved to file: " + savefile);
  file.close();
  return {};
}

}  // namespace tolvex::runner
