// A CommandRunner that answers from a script instead of starting processes, and records every
// call. Thread-safe.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "osquery/command_runner.hpp"

namespace kelvarin::testing {

class ScriptedRunner final : public osquery::CommandRunner {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> args;
  };

  // The answer to a call whose last argument equals `last_arg`.
  void Answer(const std::string& last_arg, Result<std::string> answer) {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(last_arg, std::move(answer));
  }
  // The answer when no scripted entry matches (an empty JSON array unless set).
  void AnswerOthers(Result<std::string> answer) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(answer);
  }

  Result<std::string> Run(const Context& ctx, const std::string& program,
                          const std::vector<std::string>& args) const override {
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{program, args});
    if (auto err = ctx.Err()) return *err;
    const auto found = args.empty() ? answers_.end() : answers_.find(args.back());
    return found != answers_.end() ? found->second : fallback_;
  }

  std::vector<Call> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Result<std::string>> answers_;
  Result<std::string> fallback_ = std::string("[]");
  mutable std::vector<Call> calls_;
};

}  // namespace kelvarin::testing
