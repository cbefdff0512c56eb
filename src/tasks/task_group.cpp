/*
 * Runs each task on its own thread and turns an escaping exception into an error record. Threads
 * hold their own copies of the name, body, context and logger, so they do not touch the group's
 * members while threads_ grows.
 */
#include "tasks/task_group.hpp"

#include <exception>
#include <utility>

#include "platform/thread_name.hpp"

namespace kelvarin::tasks {

namespace {

void RunGuarded(const std::string& name, const TaskGroup::Body& body, const Context& ctx,
                const logging::Logger& logger) {
  // An escaping fault would end the process; it ends only this task instead.
  try {
    body(ctx);
  } catch (const std::exception& fault) {
    logger.Error().Str("task", name).Str("fault", fault.what()).Msg("background task crashed");
  } catch (...) {
    logger.Error().Str("task", name).Str("fault", "unknown").Msg("background task crashed");
  }
}

}  // namespace

TaskGroup::TaskGroup(const Context& parent, logging::LoggerPtr logger)
    : context_(parent.WithCancel()), logger_(std::move(logger)) {}

TaskGroup::~TaskGroup() { Stop(); }

void TaskGroup::Spawn(std::string name, Body body) {
  threads_.emplace_back(
      [name = std::move(name), body = std::move(body), ctx = context_, logger = logger_] {
        platform::NameCurrentThread(name);
        RunGuarded(name, body, ctx, *logger);
      });
}

void TaskGroup::Stop() {
  // Cancelling must come before joining, or a task waiting on its context would never return.
  // Clearing the list afterwards leaves a second Stop, such as the destructor's, nothing to join.
  context_.Cancel();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

}  // namespace kelvarin::tasks
