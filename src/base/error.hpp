// Errors as values. An Error carries its full message, an optional wrapped cause, an optional
// sentinel identity (ErrorKind, compared by address) and an optional typed payload.
// Errors are immutable and cheap to copy; they may be shared between threads.
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kelvarin {

// A sentinel identity. Declare as `inline constexpr ErrorKind kErrFoo{"foo happened"};`.
struct ErrorKind {
  std::string_view text;
};

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  explicit Error(const ErrorKind& kind) : message_(kind.text), kind_(&kind) {}
  Error(std::string message, const ErrorKind& kind) : message_(std::move(message)), kind_(&kind) {}

  // An error that carries a value of type T, found again with As<T>.
  template <class T>
  static Error WithPayload(std::string message, T payload) {
    Error err(std::move(message));
    err.payload_ = std::make_shared<const std::any>(std::move(payload));
    return err;
  }
  // An error with both an identity and a payload.
  template <class T>
  static Error WithKindAndPayload(std::string message, const ErrorKind& kind, T payload) {
    Error err = WithPayload(std::move(message), std::move(payload));
    err.kind_ = &kind;
    return err;
  }

  const std::string& Message() const { return message_; }
  const Error* Cause() const { return cause_.get(); }
  const ErrorKind* Kind() const { return kind_; }
  const std::any* Payload() const { return payload_.get(); }

  friend Error Wrap(std::string_view context, Error cause);
  friend Error WrapWithMessage(std::string message, Error cause);

 private:
  std::string message_;
  const ErrorKind* kind_ = nullptr;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const std::any> payload_;
};

// "context: cause", keeping the cause reachable for Is and As.
Error Wrap(std::string_view context, Error cause);
// Wraps with a message written in full by the caller (the cause's text already inside it).
Error WrapWithMessage(std::string message, Error cause);

// True when err or any error it wraps has the given identity.
bool Is(const Error& err, const ErrorKind& kind);

// The first payload of type T in the chain, or nullptr.
template <class T>
const T* As(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (const std::any* payload = e->Payload()) {
      if (const T* value = std::any_cast<T>(payload)) return value;
    }
  }
  return nullptr;
}

// A value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

// Success or an error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

inline Status OkStatus() { return {}; }

}  // namespace kelvarin
