// Background tasks with the context that stops them: every thread the agent runs beside its main
// one belongs to a group, which owns it. Stop (also run by the destructor) cancels the context
// first and then joins everything, so no task outlives the group. A body that throws is logged
// and ends only its own task. Spawn and Stop are called from the thread that owns the group;
// context() may be used from any thread.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "logging/logger.hpp"

namespace kelvarin::tasks {

class TaskGroup {
 public:
  using Body = std::function<void(const Context&)>;

  TaskGroup(const Context& parent, logging::LoggerPtr logger);
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // A child of the parent context; cancelled by Stop.
  const Context& context() const { return context_; }

  // Runs `body` with context() on a new thread owned by the group, which the system knows by
  // `name` (platform/thread_name.hpp).
  void Spawn(std::string name, Body body);
  // Cancels context(), then waits for every task. Idempotent.
  void Stop();

 private:
  const Context context_;
  const logging::LoggerPtr logger_;
  std::vector<std::thread> threads_;
};

}  // namespace kelvarin::tasks
