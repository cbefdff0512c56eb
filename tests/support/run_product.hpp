// Runs the product executable of this build as an operator would, with this process's
// environment minus every token and setting that could leak in from the caller, plus `extra`.
// Standard output and standard error are captured.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace kelvarin::testing {

// The loopback port of the issuer the test builds trust: the fake backend of an end-to-end run
// listens there.
inline constexpr std::uint16_t kTrustedPort = 18080;

// The environment the product is run with: this process's, scrubbed as above, plus `extra`.
platform::EnvironmentMap ProductEnvironment(const platform::EnvironmentMap& extra = {});

platform::ProcessOutput RunProduct(std::vector<std::string> args,
                                   const platform::EnvironmentMap& extra = {});
// The same, killed when `ctx` fires (the result is then the context's error).
Result<platform::ProcessOutput> RunProductUntil(const Context& ctx, std::vector<std::string> args,
                                                const platform::EnvironmentMap& extra = {});

// The same with another copy of the product, at `program`.
platform::ProcessOutput RunProductCopy(const std::string& program, std::vector<std::string> args,
                                       const platform::EnvironmentMap& extra = {});

// The same, started through `launcher` (a program and its arguments, the product's path and
// `args` appended), e.g. a tool that drops privileges first.
platform::ProcessOutput RunProductThrough(const std::vector<std::string>& launcher,
                                          std::vector<std::string> args,
                                          const platform::EnvironmentMap& extra = {});

}  // namespace kelvarin::testing
