/*
 * Checks what PrintSystemInfo prints and returns when the scripted osquery answer holds no row and
 * when the query fails. Each case builds its own state and output stream, so nothing carries over
 * between cases.
 */
#include "app/actions.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/fake_manager.hpp"
#include "support/identity_queries.hpp"
#include "support/memory_log.hpp"
#include "support/scripted_runner.hpp"

namespace kelvarin::app {
namespace {

using kelvarin::testing::kSystemInfoSQL;

TEST(PrintSystemInfoTest, NoDeviceRowPrintsNullAndFailuresAreWrapped) {
  struct Case {
    Result<std::string> system_info;
    std::string printed;
    std::string error;
  };
  // An empty array is a successful query without a device row, so null is expected and no error;
  // the failed query expects the prefixed message and no output.
  const Case cases[] = {
      {std::string("[]"), "null\n", ""},
      {Error("osquery exited with status 1"), "",
       "failed to get system info: osquery exited with status 1"},
  };
  for (const Case& c : cases) {
    const auto state =
        State::New(config::NewFromEnvironment({}).config, AppInfo{"0.13.1", "c", "d", "b"});
    state->Logger = testing::MakeTestLogger().logger;
    state->ManagerFactory = [](service::Dependencies) {
      return std::make_shared<testing::FakeManager>();
    };
    const auto runner = std::make_shared<testing::ScriptedRunner>();
    runner->Answer(kSystemInfoSQL, c.system_info);
    state->OSQueryRunner = runner;
    std::ostringstream out;
    state->Out = &out;

    const Status status = PrintSystemInfo(Context::Background(), *state);
    // An ok status has no error to read, so it is compared as an empty string.
    EXPECT_EQ(status.ok() ? "" : status.error().Message(), c.error);
    EXPECT_EQ(out.str(), c.printed);
  }
}

}  // namespace
}  // namespace kelvarin::app
