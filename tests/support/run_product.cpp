/*
 * Starts the built product, or a copy of it, as a child process and hands back its captured
 * output. The public functions differ in program, launcher and context, and all go through Launch,
 * which builds the environment with ProductEnvironment. RunProductUntil returns the Result as it
 * is; the others pass it through ExpectRan, which turns a failed start into a test failure.
 */
#include "support/run_product.hpp"

#include <gtest/gtest.h>

#include "config/child_environment.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::testing {

namespace {

Result<platform::ProcessOutput> Launch(const Context& ctx, std::string program,
                                       const std::vector<std::string>& launcher,
                                       std::vector<std::string> args,
                                       const platform::EnvironmentMap& extra) {
  platform::EnvironmentMap environment = ProductEnvironment(extra);
  if (!launcher.empty()) {
    // Both inserts go to the front, so the product's path goes in first and the launcher's
    // arguments then land before it. With launcher {"tool", "-u"} and args {"x"}, tool is run with
    // -u, the product's path and x. The path must be copied before program is overwritten.
    args.insert(args.begin(), program);
    args.insert(args.begin(), launcher.begin() + 1, launcher.end());
    program = launcher.front();
  }
  platform::ProcessSpec spec(std::move(program), std::move(args), std::move(environment));
  spec.capture_stderr = true;
  return platform::Execute(ctx, spec);
}

// A failed run is recorded without ending the test, and the caller gets an empty ProcessOutput to
// go on with. The error is read just on failure, since EXPECT_TRUE evaluates its message only
// then.
platform::ProcessOutput ExpectRan(Result<platform::ProcessOutput> output) {
  EXPECT_TRUE(output.ok()) << output.error().Message();
  return output.ok() ? *output : platform::ProcessOutput{};
}

}  // namespace

platform::EnvironmentMap ProductEnvironment(const platform::EnvironmentMap& extra) {
  platform::EnvironmentMap environment = config::ChildEnvironment();
  for (const char* name :
       {"IS_PROD", "LOG_LEVEL", "KELVARIN_FAKE_OSQUERY_FIXTURE", "HTTP_PROXY", "http_proxy"}) {
    environment.erase(name);
  }
  // Applied after the erasures, so a test can still set one of the scrubbed names itself, and its
  // value wins over an inherited one.
  for (const auto& [name, value] : extra) environment[name] = value;
  return environment;
}

Result<platform::ProcessOutput> RunProductUntil(const Context& ctx, std::vector<std::string> args,
                                                const platform::EnvironmentMap& extra) {
  return Launch(ctx, BuiltProgram("kelvarin-collector"), {}, std::move(args), extra);
}

platform::ProcessOutput RunProduct(std::vector<std::string> args,
                                   const platform::EnvironmentMap& extra) {
  return ExpectRan(Launch(Context::Background(), BuiltProgram("kelvarin-collector"), {},
                          std::move(args), extra));
}

platform::ProcessOutput RunProductCopy(const std::string& program, std::vector<std::string> args,
                                       const platform::EnvironmentMap& extra) {
  return ExpectRan(Launch(Context::Background(), program, {}, std::move(args), extra));
}

platform::ProcessOutput RunProductThrough(const std::vector<std::string>& launcher,
                                          std::vector<std::string> args,
                                          const platform::EnvironmentMap& extra) {
  return ExpectRan(Launch(Context::Background(), BuiltProgram("kelvarin-collector"), launcher,
                          std::move(args), extra));
}

}  // namespace kelvarin::testing
