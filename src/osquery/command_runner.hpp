// The seam through which the osquery modules start child processes. ExecCommandRunner is the
// real one (stateless, thread-safe); tests substitute a scripted runner.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace kelvarin::osquery {

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Standard output of `program` run with `args`; standard error is discarded.
  virtual Result<std::string> Run(const Context& ctx, const std::string& program,
                                  const std::vector<std::string>& args) const = 0;
};

// Children get the agent's environment without its secrets.
class ExecCommandRunner final : public CommandRunner {
 public:
  Result<std::string> Run(const Context& ctx, const std::string& program,
                          const std::vector<std::string>& args) const override;
};

// `runner` itself, or the shared ExecCommandRunner when it is null.
const CommandRunner& RunnerOrDefault(const std::shared_ptr<const CommandRunner>& runner);

}  // namespace kelvarin::osquery
