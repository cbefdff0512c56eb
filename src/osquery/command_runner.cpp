#include "osquery/command_runner.hpp"

#include "config/child_environment.hpp"
#include "platform/process.hpp"

namespace kelvarin::osquery {

Result<std::string> ExecCommandRunner::Run(const Context& ctx, const std::string& program,
                                           const std::vector<std::string>& args) const {
  return platform::RunProcess(ctx, program, args, config::ChildEnvironment());
}

const CommandRunner& RunnerOrDefault(const std::shared_ptr<const CommandRunner>& runner) {
  static const ExecCommandRunner exec_runner;
  return runner ? *runner : exec_runner;
}

}  // namespace kelvarin::osquery
