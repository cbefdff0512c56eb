#include "support/run_product.hpp"

#include <gtest/gtest.h>

#include "support/test_paths.hpp"

namespace kelvarin::testing {

platform::ProcessOutput RunProduct(std::vector<std::string> args,
                                   const platform::EnvironmentMap& extra) {
  platform::EnvironmentMap environment = platform::EnvironmentSnapshot();
  for (const char* name :
       {"TOKEN", "KELVARIN_TOKEN", "ENROLL_TOKEN", "KELVARIN_ENROLL_TOKEN", "IS_PROD", "LOG_LEVEL",
        "KELVARIN_FAKE_OSQUERY_FIXTURE", "HTTP_PROXY", "http_proxy"}) {
    environment.erase(name);
  }
  for (const auto& [name, value] : extra) environment[name] = value;
  platform::ProcessSpec spec{BuiltProgram("kelvarin-collector"), std::move(args),
                             std::move(environment), true};
  Result<platform::ProcessOutput> output = platform::Execute(Context::Background(), spec);
  EXPECT_TRUE(output.ok()) << output.error().Message();
  return output.ok() ? *output : platform::ProcessOutput{};
}

}  // namespace kelvarin::testing
