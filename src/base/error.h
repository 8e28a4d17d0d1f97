#pragma once
// Failures as values: an Error is a chain of messages, innermost cause first in storage,
// rendered outermost first, with a kind that callers branch on instead of its text.
// Result<T> holds a value or an Error; Status holds only the failure. Nothing in the
// program throws across these types. LIRK_RETURN_IF_ERROR and LIRK_ASSIGN_OR_RETURN pass a
// failure on, so that a function's body reads as its happy path.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace lirk_mcp {

// What kind of failure an Error is, for the code that decides what to do with it. The text
// is for people; the kind is for branching.
enum class ErrorKind {
  Generic,           // every failure nobody needs to tell apart
  InvalidArgument,   // the caller's input was refused; message() is the sentence to show them
  DeadlineExceeded,  // the work ran past its time budget and was stopped
  Cancelled,         // the caller gave up on the work, which was stopped
  Unavailable,       // something else holds what is needed (a busy database); may pass later
  DataLoss,          // the data is damaged or is not what it should be (a corrupt file)
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Generic) : kind_(kind) {
    chain_.push_back(std::move(message));
  }

  // Wraps this error in an outer context ("reading {path}"); the old text becomes its cause.
  // The kind stays: a context explains where, not what went wrong.
  Error context(std::string outer) && {
    chain_.push_back(std::move(outer));
    return std::move(*this);
  }

  ErrorKind kind() const { return kind_; }

  // The same error with another kind, for the code that learns more about the cause than the
  // code that made it (an interrupt that a cancellation asked for).
  Error with_kind(ErrorKind kind) && {
    kind_ = kind;
    return std::move(*this);
  }

  // The outermost message alone: the error's own text at the level that produced it.
  const std::string& message() const { return chain_.back(); }

  // The whole chain, outermost context first, joined by ": ".
  std::string chain() const;

 private:
  std::vector<std::string> chain_;  // innermost cause first
  ErrorKind kind_;
};

template <typename T>
class Result;

namespace error_detail {

// Asking a success for its error, or a failure for its value, is a bug in the caller, never
// a condition to handle: it names the misuse on standard error and aborts, in every build,
// instead of reading an empty slot.
[[noreturn]] void misuse(const char* what);

template <typename T>
inline constexpr bool is_result = false;
template <typename T>
inline constexpr bool is_result<Result<T>> = true;

// A value other than T itself, an Error or a Result from which a T can be made.
template <typename U, typename T>
concept MakesValue =
    !std::is_same_v<std::remove_cvref_t<U>, T> && !std::is_same_v<std::remove_cvref_t<U>, Error> &&
    !is_result<std::remove_cvref_t<U>> && std::is_constructible_v<T, U&&>;

}  // namespace error_detail

template <typename T>
class [[nodiscard]] Result {
 public:
  // NOLINTNEXTLINE: implicit by design, so that `return value;` and `return error;` read plainly
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  // Anything T can be made from, so that `return name;` builds a Result<std::optional<...>>
  // and `return std::nullopt;` an empty one. Implicit exactly when the conversion to T is.
  template <error_detail::MakesValue<T> U>
  explicit(!std::is_convertible_v<U&&, T>) Result(U&& value)  // NOLINT: implicit by design
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}

  // The outcome of a Result of another type whose value T can be made from: the value
  // converted, or the error as it is; so `return statement.required_text(0);` fits a
  // function returning Result<std::optional<std::string>>.
  template <typename U>
  requires(!std::is_same_v<U, T> &&
           std::is_constructible_v<T, U&&>) explicit(!std::is_convertible_v<U&&, T>)
      Result(Result<U>&& other)  // NOLINT: implicit
      : state_(other ? State(std::in_place_index<0>, std::move(other).value())
                     : State(std::in_place_index<1>, std::move(other).error())) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return *checked<0>(&state_, "Result::value() on a failure"); }
  const T& value() const& { return *checked<0>(&state_, "Result::value() on a failure"); }
  T&& value() && { return std::move(*checked<0>(&state_, "Result::value() on a failure")); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  Error& error() & { return *checked<1>(&state_, "Result::error() on a success"); }
  const Error& error() const& { return *checked<1>(&state_, "Result::error() on a success"); }
  Error&& error() && { return std::move(*checked<1>(&state_, "Result::error() on a success")); }

 private:
  using State = std::variant<T, Error>;

  template <std::size_t Index, typename Variant>
  static auto* checked(Variant* state, const char* what) {
    auto* held = std::get_if<Index>(state);
    if (held == nullptr) error_detail::misuse(what);
    return held;
  }

  State state_;
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  // Only on a failure; on a success it stops the program.
  Error& error() & {
    if (!error_) error_detail::misuse("Status::error() on a success");
    return *error_;
  }
  const Error& error() const& {
    if (!error_) error_detail::misuse("Status::error() on a success");
    return *error_;
  }
  Error&& error() && { return std::move(error()); }

 private:
  std::optional<Error> error_;
};

}  // namespace lirk_mcp

#define LIRK_ERROR_CONCAT_INNER_(a, b) a##b
#define LIRK_ERROR_CONCAT_(a, b) LIRK_ERROR_CONCAT_INNER_(a, b)

// Evaluates a Status or Result expression once and returns its Error from the enclosing
// function (which returns a Status or a Result) when it failed; a Result's value is dropped.
#define LIRK_RETURN_IF_ERROR(...) \
  LIRK_RETURN_IF_ERROR_IMPL_(LIRK_ERROR_CONCAT_(lirk_outcome_, __COUNTER__), __VA_ARGS__)

#define LIRK_RETURN_IF_ERROR_IMPL_(outcome, ...)                                   \
  do {                                                                             \
    if (auto outcome = (__VA_ARGS__); !outcome) return std::move(outcome).error(); \
  } while (false)

// Evaluates a Result expression once; on failure returns its Error from the enclosing
// function, otherwise moves the value into `lhs`: a declaration (`std::string title`) or
// anything assignable (`detail.title`). It expands to several statements, so it needs a
// block of its own under an `if`. A declaration whose type holds a comma needs an alias or
// `auto`, as with any macro argument.
#define LIRK_ASSIGN_OR_RETURN(lhs, ...) \
  LIRK_ASSIGN_OR_RETURN_IMPL_(LIRK_ERROR_CONCAT_(lirk_result_, __COUNTER__), lhs, __VA_ARGS__)

#define LIRK_ASSIGN_OR_RETURN_IMPL_(result, lhs, ...) \
  auto result = (__VA_ARGS__);                        \
  if (!result) return std::move(result).error();      \
  lhs = std::move(result).value()
