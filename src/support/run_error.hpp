#pragma once
// The one error value of a run: an outermost message and, where a lower-level failure
// caused it, that cause. Wherever an error is shown only the outermost message is written.

#include <memory>
#include <string>
#include <utility>

namespace tolvex {

class RunError {
 public:
  explicit RunError(std::string message) : message_(std::move(message)) {}
  RunError(std::string message, RunError cause)
      : message_(std::move(message)), cause_(std::make_shared<const RunError>(std::move(cause))) {}

  // The outermost message: the only text ever shown to a user.
  const std::string& message() const noexcept { return message_; }
  // The lower-level failure, or nullptr.
  const RunError* cause() const noexcept { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const RunError> cause_;
};

// "{description} (os error {errnum})", the operating-system error form.
RunError os_error(int errnum);

}  // namespace tolvex
