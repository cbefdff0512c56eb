#include "support/run_product.hpp"

#include <gtest/gtest.h>

#include "config/child_environment.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::testing {

Result<platform::ProcessOutput> RunProductUntil(const Context& ctx, std::vector<std::string> args,
                                                const platform::EnvironmentMap& extra) {
  platform::EnvironmentMap environment = config::ChildEnvironment();
  for (const char* name :
       {"IS_PROD", "LOG_LEVEL", "KELVARIN_FAKE_OSQUERY_FIXTURE", "HTTP_PROXY", "http_proxy"}) {
    environment.erase(name);
  }
  for (const auto& [name, value] : extra) environment[name] = value;
  platform::ProcessSpec spec{BuiltProgram("kelvarin-collector"), std::move(args),
                             std::move(environment), true};
  return platform::Execute(ctx, spec);
}

platform::ProcessOutput RunProduct(std::vector<std::string> args,
                                   const platform::EnvironmentMap& extra) {
  Result<platform::ProcessOutput> output =
      RunProductUntil(Context::Background(), std::move(args), extra);
  EXPECT_TRUE(output.ok()) << output.error().Message();
  return output.ok() ? *output : platform::ProcessOutput{};
}

}  // namespace kelvarin::testing
