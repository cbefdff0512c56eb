/*
 * Spreads one cancellation through a tree of shared states. The first CancelWith sets err, wakes
 * the waiters, runs the callbacks and then cancels the children; later ones return at once. A
 * child holds its parent strongly and the parent holds its children weakly, so an unused child can
 * go away. A deadline is a timer thread that calls CancelWith on its state if that is still alive.
 * Callbacks and child cancellations run with this state's mutex released.
 */
#include "base/context.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kelvarin {

namespace {

// Shared between a deadline context and its timer thread, so neither outlives what it touches.
struct TimerControl {
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;
};

}  // namespace

struct Context::State {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Error> err;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  // Starts at 1, as id 0 stands for an empty registration and for no callback running.
  std::uint64_t next_callback_id = 1;
  std::uint64_t firing_id = 0;
  std::thread::id firing_thread;
  std::vector<std::weak_ptr<State>> children;
  std::shared_ptr<State> parent;  // keeps the chain alive while a child exists
  std::optional<SteadyTime> deadline;
  std::shared_ptr<TimerControl> timer_control;
  std::thread timer;

  ~State() {
    if (!timer.joinable()) return;
    {
      // Set under the timer's mutex, or the notify could fall between the thread's check of stop
      // and its sleep and be lost.
      std::lock_guard lock(timer_control->mutex);
      timer_control->stop = true;
    }
    timer_control->cv.notify_all();
    // The timer thread may drop the last reference itself; it touches nothing of ours after.
    if (timer.get_id() == std::this_thread::get_id()) {
      timer.detach();
    } else {
      timer.join();
    }
  }

  void CancelWith(const ErrorKind& kind) {
    std::map<std::uint64_t, std::function<void()>> to_run;
    std::vector<std::weak_ptr<State>> to_cancel;
    {
      std::lock_guard lock(mutex);
      if (err) return;
      err = Error(kind);
      // Taken out under the lock but run after it, so a callback may itself use this context
      // without deadlock.
      to_run.swap(callbacks);
      to_cancel.swap(children);
      firing_thread = std::this_thread::get_id();
    }
    cv.notify_all();
    for (auto& [id, callback] : to_run) {
      {
        std::lock_guard lock(mutex);
        firing_id = id;
      }
      callback();
    }
    {
      std::lock_guard lock(mutex);
      firing_id = 0;
      firing_thread = {};
    }
    cv.notify_all();
    for (auto& weak_child : to_cancel) {
      if (auto child = weak_child.lock()) child->CancelWith(kind);
    }
  }

  void Unregister(std::uint64_t id) {
    std::unique_lock lock(mutex);
    if (callbacks.erase(id) > 0) return;
    // A callback that drops its own registration gets here on the firing thread; waiting for
    // itself would never end.
    if (firing_thread == std::this_thread::get_id()) return;
    cv.wait(lock, [&] { return firing_id != id; });
  }
};

Context::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // The temporary unregisters the old callback when the block ends, after the new one is in
    // place.
    Registration discarded(std::move(*this));
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Context::Registration::~Registration() {
  if (id_ == 0) return;
  if (auto state = state_.lock()) state->Unregister(id_);
}

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithCancel() const {
  auto child = std::make_shared<State>();
  child->parent = state_;
  std::optional<Error> parent_err;
  {
    // Looking at err and joining the children under one lock leaves no gap: a cancel either finds
    // the child in the list or has already left its error here.
    std::lock_guard lock(state_->mutex);
    child->deadline = state_->deadline;
    if (state_->err) {
      parent_err = state_->err;
    } else {
      // Drops dead children on the way, so a long-lived parent's list does not grow with every
      // short-lived child.
      std::erase_if(state_->children, [](const auto& weak) { return weak.expired(); });
      state_->children.push_back(child);
    }
  }
  if (parent_err) {
    child->CancelWith(Is(*parent_err, kErrDeadlineExceeded) ? kErrDeadlineExceeded : kErrCanceled);
  }
  return Context(child);
}

Context Context::WithTimeout(std::chrono::steady_clock::duration timeout) const {
  return WithDeadline(std::chrono::steady_clock::now() + timeout);
}

Context Context::WithDeadline(SteadyTime deadline) const {
  Context child = WithCancel();
  State& state = *child.state_;
  if (state.deadline && *state.deadline <= deadline) return child;  // the parent fires first
  state.deadline = deadline;
  state.timer_control = std::make_shared<TimerControl>();
  state.timer = std::thread(
      [control = state.timer_control, weak = std::weak_ptr<State>(child.state_), deadline] {
        {
          std::unique_lock lock(control->mutex);
          if (control->cv.wait_until(lock, deadline, [&] { return control->stop; })) return;
        }
        if (auto alive = weak.lock()) alive->CancelWith(kErrDeadlineExceeded);
      });
  return child;
}

void Context::Cancel() const { state_->CancelWith(kErrCanceled); }

bool Context::Done() const { return Err().has_value(); }

std::optional<Error> Context::Err() const {
  std::lock_guard lock(state_->mutex);
  return state_->err;
}

std::optional<Context::SteadyTime> Context::Deadline() const {
  std::lock_guard lock(state_->mutex);
  return state_->deadline;
}

bool Context::WaitFor(std::chrono::steady_clock::duration duration) const {
  return WaitUntil(std::chrono::steady_clock::now() + duration);
}

bool Context::WaitUntil(SteadyTime time) const {
  std::unique_lock lock(state_->mutex);
  // wait_until gives the predicate's value, so a context that fired before the call returns false
  // without waiting.
  return !state_->cv.wait_until(lock, time, [&] { return state_->err.has_value(); });
}

void Context::Wait() const {
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] { return state_->err.has_value(); });
}

Context::Registration Context::OnCancel(std::function<void()> callback) const {
  Registration registration;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->err) {
      const std::uint64_t id = state_->next_callback_id++;
      state_->callbacks.emplace(id, std::move(callback));
      registration.state_ = state_;
      registration.id_ = id;
      return registration;
    }
  }
  // Run without the lock, so the callback may use the context. The registration returned stays
  // empty, and its destructor does nothing.
  callback();
  return registration;
}

}  // namespace kelvarin
