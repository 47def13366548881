/*
 * Keeps a value or an error in one union, with has_value_ telling which member is alive:
 * constructors build that member in place and destroy() ends it. A failing step returns
 * unexpected(error), whose wrapper converts to the Expected of the enclosing function, so an error
 * can pass up through functions with different value types. The void form stores just an optional
 * error. The TRY macros test the result first, then move out its error or, in the declaring form,
 * its value.
 */
#pragma once
// A small value-or-error result type (the standard one is C++23), and the early-return
// helpers that let a fallible step read as one line.

#include <optional>
#include <type_traits>
#include <utility>
#include <new>

#include "support/run_error.hpp"

namespace tolvex {

// The wrapper marks its content as an error, which keeps the two constructors of Expected apart
// even when T and E are the same type.
template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return {std::forward<E>(error)};
}

template <class T, class E = RunError>
class [[nodiscard]] Expected {
 public:
  using value_type = T;
  using error_type = E;

  Expected(T value) : has_value_(true) { new (&value_) T(std::move(value)); }
  template <class G>
  Expected(Unexpected<G> error) : has_value_(false) {
    new (&error_) E(std::move(error.error));
  }
  Expected(const Expected& other) : has_value_(other.has_value_) {
    if (has_value_) new (&value_) T(other.value_);
    else new (&error_) E(other.error_);
  }
  Expected(Expected&& other) noexcept(std::is_nothrow_move_constructible_v<T> &&
                                      std::is_nothrow_move_constructible_v<E>)
      : has_value_(other.has_value_) {
    if (has_value_) new (&value_) T(std::move(other.value_));
    else new (&error_) E(std::move(other.error_));
  }
  // Taking the argument by value finishes any copy before the old content is destroyed, so a copy
  // that throws leaves this object as it was.
  Expected& operator=(Expected other) {
    if (this != &other) {
      destroy();
      has_value_ = other.has_value_;
      if (has_value_) new (&value_) T(std::move(other.value_));
      else new (&error_) E(std::move(other.error_));
    }
    return *this;
  }
  ~Expected() { destroy(); }

  bool has_value() const noexcept { return has_value_; }
  explicit operator bool() const noexcept { return has_value_; }

  // No accessor checks the flag: the value side needs has_value() true and error() needs it false,
  // as the other union member is not alive.
  T& value() & { return value_; }
  const T& value() const& { return value_; }
  T&& value() && { return std::move(value_); }
  T& operator*() & { return value_; }
  const T& operator*() const& { return value_; }
  T&& operator*() && { return std::move(value_); }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }

  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  // Leaves has_value_ unchanged, so a new member must be built next unless the object itself is
  // ending.
  void destroy() noexcept {
    if (has_value_) value_.~T();
    else error_.~E();
  }

  // A hand-made union: std::variant here sets off false -Wfree-nonheap-object reports in g++ 12.
  union {
    T value_;
    E error_;
  };
  bool has_value_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  // Success is the empty optional, so a default-constructed object counts as a success.
  Expected() = default;
  template <class G>
  Expected(Unexpected<G> error) : error_(std::move(error.error)) {}

  bool has_value() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }

  E& error() & { return *error_; }
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace tolvex

#define TOLVEX_CONCAT_INNER(a, b) a##b
#define TOLVEX_CONCAT(a, b) TOLVEX_CONCAT_INNER(a, b)

// TOLVEX_TRY(auto x, step()): declares x from a successful result, or returns its error.
#define TOLVEX_TRY(declaration, expression)                                         \
  auto TOLVEX_CONCAT(tolvex_result_, __LINE__) = (expression);                       \
  if (!TOLVEX_CONCAT(tolvex_result_, __LINE__))                                      \
    return ::tolvex::unexpected(std::move(TOLVEX_CONCAT(tolvex_result_, __LINE__)).error()); \
  declaration = std::move(*TOLVEX_CONCAT(tolvex_result_, __LINE__))

// TOLVEX_TRY_VOID(step()): returns the error of a failed step.
#define TOLVEX_TRY_VOID(expression)                                                 \
  do {                                                                               \
    auto tolvex_result_void = (expression);                                          \
    if (!tolvex_result_void) return ::tolvex::unexpected(std::move(tolvex_result_void).error()); \
  } while (false)
