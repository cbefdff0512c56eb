// Cancellation. A Context is a shareable token: cancelling it cancels its children (never its
// parent), a deadline cancels it by itself, and callbacks registered with OnCancel run once when
// it fires (to kill a child process or abort a transfer). All operations are thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.hpp"

namespace kelvarin {

inline constexpr ErrorKind kErrCanceled{"context canceled"};
inline constexpr ErrorKind kErrDeadlineExceeded{"context deadline exceeded"};

class Context {
 public:
  struct State;
  using SteadyTime = std::chrono::steady_clock::time_point;

  // A new root, cancelled only by Cancel.
  static Context Background();

  Context WithCancel() const;
  Context WithTimeout(std::chrono::steady_clock::duration timeout) const;
  Context WithDeadline(SteadyTime deadline) const;

  // Cancels this context and its descendants with kErrCanceled. Idempotent.
  void Cancel() const;

  bool Done() const;
  // kErrCanceled or kErrDeadlineExceeded once done, nothing before.
  std::optional<Error> Err() const;
  std::optional<SteadyTime> Deadline() const;

  // Sleeps for `duration` unless the context fires first. Returns false when it fired.
  bool WaitFor(std::chrono::steady_clock::duration duration) const;
  bool WaitUntil(SteadyTime time) const;
  // Blocks until the context fires.
  void Wait() const;

  // Unregisters its callback when destroyed; waits for it if it is running on another thread.
  class [[nodiscard]] Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&&) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    friend class Context;
    std::weak_ptr<State> state_;
    std::uint64_t id_ = 0;
  };

  // Runs `callback` once when the context fires; at once (on this thread) if it already has.
  Registration OnCancel(std::function<void()> callback) const;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace kelvarin
