#include "osquery/command_runner.hpp"

#include "config/child_environment.hpp"
#include "platform/process.hpp"

namespace kelvarin::osquery {

Status CommandRunner::Stream(const Context& ctx, const std::string& program,
                             const std::vector<std::string>& args,
                             const OutputConsumer& consume) const {
  Result<std::string> output = Run(ctx, program, args);
  if (!output.ok()) return output.error();
  TextSource source(*output);
  consume(source);
  return {};
}

Result<std::string> ExecCommandRunner::Run(const Context& ctx, const std::string& program,
                                           const std::vector<std::string>& args) const {
  return platform::RunProcess(ctx, program, args, config::ChildEnvironment());
}

Status ExecCommandRunner::Stream(const Context& ctx, const std::string& program,
                                 const std::vector<std::string>& args,
                                 const OutputConsumer& consume) const {
  return platform::StreamProcess(ctx, program, args, config::ChildEnvironment(), consume);
}

const CommandRunner& RunnerOrDefault(const std::shared_ptr<const CommandRunner>& runner) {
  static const ExecCommandRunner exec_runner;
  return runner ? *runner : exec_runner;
}

}  // namespace kelvarin::osquery
