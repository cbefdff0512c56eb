// The product's osquery children end with it: the agent is killed outright while osquery runs a
// query, and the child must not outlive it.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/path.hpp"
#include "platform/file.hpp"
#include "platform/win_util.hpp"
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

// Opened before the agent is killed, so the id cannot meanwhile name another process.
platform::UniqueWinHandle OpenRecordedProcess(const std::string& pid_file) {
  // The file holds the process id as decimal text; stoul skips leading blanks and stops at the
  // first character that is no digit, so a trailing newline does no harm.
  const DWORD pid = std::stoul(platform::ReadWholeFile(pid_file).value());
  // SYNCHRONIZE is what the wait at the end of the test needs, PROCESS_TERMINATE what its cleanup
  // needs. Windows does not reuse a process id while a handle to that process is open.
  return platform::UniqueWinHandle(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
}

TEST(OSQueryChildE2ETest, AKilledAgentTakesItsOSQueryChildWithIt) {
  testing::FakeBackend::Options options;
  options.port = testing::kTrustedPort;
  auto backend = testing::FakeBackend::Start(options);
  ASSERT_TRUE(backend.ok()) << backend.error().Message();
  (*backend)->SetAnswer(paths::kCatalogs,
                        testing::Answer::Json(200, testing::HangingCatalogs("windows")));

  const testing::ScratchDir root;
  const service::InstallLayout layout =
      service::WindowsLayout(root.path(), root.path(), "kelvarin-collector");
  std::filesystem::create_directories(PathFromUtf8(layout.osquery_primary).parent_path());
  std::filesystem::copy_file(PathFromUtf8(testing::BuiltProgram("fake_osqueryi")),
                             PathFromUtf8(layout.osquery_primary));
  const std::string fixture = root.File("fixture.json");
  const std::string pid_file = root.File("osquery.pid");
  testing::WriteHangingFixture(fixture, pid_file, "windows");

  const std::string token =
      testing::UnsignedToken(R"({"iss":")" + (*backend)->BaseUrl() + R"(","sub":"device-1"})");
  const std::vector<std::string> args = {"run-once", "--token", token, "-o", root.File("out")};
  const platform::EnvironmentMap extra = {{"KELVARIN_FAKE_OSQUERY_FIXTURE", fixture},
                                          {"ProgramData", root.path()},
                                          {"ProgramFiles", root.path()},
                                          {"KELVARIN_DATA_ROOT", root.path()}};
  // The thread uses this context, the arguments and the environment by reference, so it must be
  // joined before they go out of scope.
  const Context kill = Context::Background().WithCancel();
  std::thread agent([&] { static_cast<void>(testing::RunProductUntil(kill, args, extra)); });
  // A timeout is only recorded here. An ASSERT returns from the test at once, and destroying a
  // thread that was not joined ends the whole test program, so the assertions wait until after the
  // join.
  const bool queried = testing::WaitForFile(pid_file, std::chrono::seconds(120));
  const platform::UniqueWinHandle child =
      queried ? OpenRecordedProcess(pid_file) : platform::UniqueWinHandle();
  kill.Cancel();  // the agent's process is terminated, as a crash or an operator would
  agent.join();
  ASSERT_TRUE(queried) << "osquery was never asked the hanging query";
  ASSERT_TRUE(child) << "open the osquery child: " << ::GetLastError();

  // A process handle becomes signaled when its process ends. The result is kept before the
  // cleanup, so a child that had to be terminated here still fails the expectation below.
  const DWORD waited = ::WaitForSingleObject(child.get(), 30'000);
  if (waited != WAIT_OBJECT_0) ::TerminateProcess(child.get(), 1);  // leave no stand-in hanging
  EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "osquery outlived the killed agent";
}

}  // namespace
}  // namespace kelvarin
