// The seam through which the osquery modules start child processes. ExecCommandRunner is the
// real one (stateless, thread-safe); tests substitute a scripted runner.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_source.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "platform/process.hpp"

namespace kelvarin::osquery {

// Reads a program's standard output as it arrives.
using OutputConsumer = std::function<void(ByteSource& output)>;

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Standard output of `program` run with `args`; standard error is discarded.
  virtual Result<std::string> Run(const Context& ctx, const std::string& program,
                                  const std::vector<std::string>& args) const = 0;
  // Run without holding the output: `consume` reads it while the program runs, and the outcome
  // is Run's error or success. This default hands over Run's output once it has all of it (and
  // nothing when Run fails).
  virtual Status Stream(const Context& ctx, const std::string& program,
                        const std::vector<std::string>& args, const OutputConsumer& consume) const;
};

// Children get the agent's environment without its secrets, end with the agent (see
// platform::ProcessSpec::ends_with_agent for what each platform does) and are held to `limits`.
class ExecCommandRunner final : public CommandRunner {
 public:
  explicit ExecCommandRunner(platform::ProcessLimits limits = {}) : limits_(limits) {}

  Result<std::string> Run(const Context& ctx, const std::string& program,
                          const std::vector<std::string>& args) const override;
  Status Stream(const Context& ctx, const std::string& program,
                const std::vector<std::string>& args, const OutputConsumer& consume) const override;

 private:
  const platform::ProcessLimits limits_;
};

// `runner` itself, or the shared ExecCommandRunner when it is null.
const CommandRunner& RunnerOrDefault(const std::shared_ptr<const CommandRunner>& runner);

}  // namespace kelvarin::osquery
