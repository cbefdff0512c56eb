// Runs the product executable of this build as an operator would, with this process's
// environment minus every token and setting that could leak in from the caller, plus `extra`.
// Standard output and standard error are captured.
#pragma once

#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace kelvarin::testing {

platform::ProcessOutput RunProduct(std::vector<std::string> args,
                                   const platform::EnvironmentMap& extra = {});
// The same, killed when `ctx` fires (the result is then the context's error).
Result<platform::ProcessOutput> RunProductUntil(const Context& ctx, std::vector<std::string> args,
                                                const platform::EnvironmentMap& extra = {});

}  // namespace kelvarin::testing
