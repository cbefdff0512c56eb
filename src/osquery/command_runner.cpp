/*
 * Runs osquery as a child process and hands back its standard output, either whole or as a stream.
 * Both ExecCommandRunner methods build their process from the same spec, so environment, lifetime
 * and limits cannot drift apart, and leave the running to the platform layer. A runner that
 * defines only Run still gets Stream from the base class, which replays the finished output.
 */
#include "osquery/command_runner.hpp"

#include "config/child_environment.hpp"
#include "platform/process.hpp"

namespace kelvarin::osquery {

namespace {

// osquery runs with the agent's environment less its secrets, and ends with the agent: a
// killed agent leaves no query running that nobody reads.
platform::ProcessSpec OSQueryChildSpec(const std::string& program,
                                       const std::vector<std::string>& args,
                                       const platform::ProcessLimits& limits) {
  platform::ProcessSpec spec(program, args, config::ChildEnvironment());
  spec.ends_with_agent = true;
  spec.limits = limits;
  return spec;
}

}  // namespace

Status CommandRunner::Stream(const Context& ctx, const std::string& program,
                             const std::vector<std::string>& args,
                             const OutputConsumer& consume) const {
  Result<std::string> output = Run(ctx, program, args);
  if (!output.ok()) return output.error();
  // The source lives only for this call, so `consume` must not keep a reference to it.
  TextSource source(*output);
  consume(source);
  return {};
}

Result<std::string> ExecCommandRunner::Run(const Context& ctx, const std::string& program,
                                           const std::vector<std::string>& args) const {
  return platform::RunProcess(ctx, OSQueryChildSpec(program, args, limits_));
}

Status ExecCommandRunner::Stream(const Context& ctx, const std::string& program,
                                 const std::vector<std::string>& args,
                                 const OutputConsumer& consume) const {
  return platform::StreamProcess(ctx, OSQueryChildSpec(program, args, limits_), consume);
}

const CommandRunner& RunnerOrDefault(const std::shared_ptr<const CommandRunner>& runner) {
  // Built once, on first use, and kept until the program exits, so this reference stays valid. A
  // reference to `*runner` lasts only as long as someone owns that runner.
  static const ExecCommandRunner exec_runner;
  return runner ? *runner : exec_runner;
}

}  // namespace kelvarin::osquery
