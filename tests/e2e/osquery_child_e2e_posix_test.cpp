// The product's osquery children end with it on Linux too: the agent is killed outright while
// osquery runs a query, and the child, in a process group of its own, must not outlive it.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/path.hpp"
#include "platform/file.hpp"
#include "service/layout.hpp"
#include "support/fake_backend.hpp"
#include "support/hanging_query.hpp"
#include "support/run_product.hpp"
#include "support/test_paths.hpp"
#include "support/unsigned_token.hpp"
#include "support/wait_for_file.hpp"

namespace kelvarin {
namespace {

namespace paths = testing::backend_path;

// Gone, or a zombie waiting for whoever adopted it.
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t state = text.rfind(") ");
  return state == std::string::npos || text.compare(state + 2, 1, "Z") == 0;
}

TEST(OSQueryChildE2EPosixTest, AKilledAgentTakesItsOSQueryChildWithIt) {
  testing::FakeBackend::Options options;
  options.port = testing::kTrustedPort;
  auto backend = testing::FakeBackend::Start(options);
  ASSERT_TRUE(backend.ok()) << backend.error().Message();
  (*backend)->SetAnswer(paths::kCatalogs,
                        testing::Answer::Json(200, testing::HangingCatalogs("linux")));

  const testing::ScratchDir root;
  const service::InstallLayout layout = service::PosixLayout(root.path(), "kelvarin-collector");
  std::filesystem::create_directories(PathFromUtf8(layout.osquery_primary).parent_path());
  std::filesystem::copy_file(PathFromUtf8(testing::BuiltProgram("fake_osqueryi")),
                             PathFromUtf8(layout.osquery_primary));
  const std::string fixture = root.File("fixture.json");
  const std::string pid_file = root.File("osquery.pid");
  testing::WriteHangingFixture(fixture, pid_file, "linux");

  const std::string token =
      testing::UnsignedToken(R"({"iss":")" + (*backend)->BaseUrl() + R"(","sub":"device-1"})");
  const std::vector<std::string> args = {"run-once", "--token", token, "-o", root.File("out")};
  const platform::EnvironmentMap extra = {{"KELVARIN_FAKE_OSQUERY_FIXTURE", fixture},
                                          {"KELVARIN_DATA_ROOT", root.path()}};
  const Context kill = Context::Background().WithCancel();
  std::thread agent([&] { static_cast<void>(testing::RunProductUntil(kill, args, extra)); });
  const bool queried = testing::WaitForFile(pid_file, std::chrono::seconds(120));
  // The stand-in writes its id before it hangs; a moment for the write to complete.
  pid_t child = 0;
  for (int tries = 0; queried && child == 0 && tries < 1000; ++tries) {
    const Result<std::string> text = platform::ReadWholeFile(pid_file);
    if (text.ok() && !text->empty()) child = static_cast<pid_t>(std::stol(*text));
    if (child == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill.Cancel();  // the agent's process group is killed, as a crash or an operator would
  agent.join();
  ASSERT_TRUE(queried) << "osquery was never asked the hanging query";
  ASSERT_GT(child, 0);

  bool ended = Ended(child);
  for (int tries = 0; !ended && tries < 3000; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ended = Ended(child);
  }
  if (!ended) ::kill(child, SIGKILL);  // leave no stand-in hanging
  EXPECT_TRUE(ended) << "osquery outlived the killed agent";
}

}  // namespace
}  // namespace kelvarin
