/*
 * Carries either a step's result or its error through return values, so a failing step passes its
 * error up by ordinary returns. A failing function returns the wrapper made by unexpected(), which
 * converts implicitly to whatever Expected the caller's signature names; a plain value converts to
 * the success state. The macros evaluate a step once, test it, then move out either the error or
 * the value.
 */
#pragma once
// A small value-or-error result type (the standard one is C++23), and the early-return
// helpers that let a fallible step read as one line.

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "run_error.hpp"

namespace tolvex {

template <class E>
struct Unexpected {
  E error;
};

// Decaying the type makes the wrapper own its error, even when it is given an lvalue or a const
// object.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return {std::forward<E>(error)};
}

template <class T, class E = RunError>
class [[nodiscard]] Expected {
 public:
  using value_type = T;
  using error_type = E;

  Expected(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
  // G may differ from E as long as E can be constructed from it, so an error can change type while
  // passing between functions.
  template <class G>
  Expected(Unexpected<G> error) : storage_(std::in_place_index<1>, std::move(error.error)) {}

  bool has_value() const noexcept { return storage_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  // Reading the state that is not held throws std::bad_variant_access; operator* and operator->
  // come through here and are checked too.
  T& value() & { return std::get<0>(storage_); }
  const T& value() const& { return std::get<0>(storage_); }
  T&& value() && { return std::get<0>(std::move(storage_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(storage_); }
  const E& error() const& { return std::get<1>(storage_); }
  E&& error() && { return std::get<1>(std::move(storage_)); }

 private:
  std::variant<T, E> storage_;
};

// With no value to store, an empty optional means success, so a default-constructed result is a
// success.
template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Expected() = default;
  template <class G>
  Expected(Unexpected<G> error) : error_(std::move(error.error)) {}

  bool has_value() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }

  // Call only after has_value() returned false: dereferencing the empty optional is undefined,
  // with no exception as in the primary template.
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
