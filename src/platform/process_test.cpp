#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/path.hpp"
#include "platform/file.hpp"
#include "support/scoped_env.hpp"
#include "support/test_paths.hpp"
#include "support/wait_for_file.hpp"
#include "support/wine.hpp"

namespace kelvarin::platform {
namespace {

using testing::BuiltProgram;
using testing::ScratchDir;

// How long a real child may take to leave its file behind (Wine starts processes slowly).
constexpr auto kChildFileWait = std::chrono::seconds(60);

// Wine gives every process it starts its own settings and the system folder's variables.
bool AddedByWine(const std::string& name) {
  return name.starts_with("WINE") || name == "SystemDrive" || name == "SystemRoot";
}

// The error message of a start, or "" when the child started.
template <class T>
std::string StartFailure(const Result<T>& started) {
  return started.ok() ? "" : started.error().Message();
}

class FakeOSQueryProcess : public ::testing::Test {
 protected:
  // A fixture whose every query is answered by `response`; returns its path.
  std::string WriteFixture(const nlohmann::json& response) {
    const std::string fixture = scratch_.File("fixture.json");
    std::ofstream(PathFromUtf8(fixture), std::ios::binary)
        << nlohmann::json{{"default", response}}.dump();
    return fixture;
  }

  // The stand-in osquery asked `sql`, with this process's environment and the fixture's path.
  ProcessSpec StandInSpec(const std::string& fixture, const std::string& sql = "SELECT 1") {
    ProcessSpec spec(BuiltProgram("fake_osqueryi"), {"--json", sql}, EnvironmentSnapshot());
    spec.environment["KELVARIN_FAKE_OSQUERY_FIXTURE"] = fixture;
    return spec;
  }

  // Runs the stand-in osquery with a fixture whose every query is answered by `response`.
  Result<std::string> RunWithResponse(const Context& ctx, const nlohmann::json& response,
                                      const std::string& sql) {
    Result<ProcessOutput> output = Execute(ctx, StandInSpec(WriteFixture(response), sql));
    if (!output.ok()) return output.error();
    if (output->exit_code != 0) return ExitStatusError(output->exit_code);
    return output->stdout_text;
  }

  ScratchDir scratch_;
};

TEST_F(FakeOSQueryProcess, ArgumentsReachTheChildUnchanged) {
  const std::string cases[] = {
      "SELECT * FROM processes",
      R"(SELECT "quoted" FROM t WHERE a = 'x')",
      R"(SELECT path FROM file WHERE path LIKE 'C:\Users\%\')",
      "trailing backslash \\",
      "two trailing backslashes \\\\",
      R"(backslash before quote \" here)",
      "tab\tand\nnewline\r\n",
      "non-ASCII: gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
      "",
      " leading and trailing blanks ",
  };
  for (const std::string& sql : cases) {
    Result<std::string> output = RunWithResponse(Context::Background(), {{"echo", true}}, sql);
    ASSERT_TRUE(output.ok()) << output.error().Message();
    const auto rows = nlohmann::json::parse(*output);
    EXPECT_EQ(rows.at(0).at("argument").get<std::string>(), sql);
  }
}

TEST_F(FakeOSQueryProcess, NonZeroExitIsReportedWithItsStatus) {
  Result<std::string> output = RunWithResponse(Context::Background(), {{"exit", 3}}, "SELECT 1");
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error().Message(), "exit status 3");
  ASSERT_NE(As<ExitStatus>(output.error()), nullptr);
  EXPECT_EQ(As<ExitStatus>(output.error())->code, 3u);
}

TEST_F(FakeOSQueryProcess, CancellationKillsAHangingChild) {
  const Context ctx = Context::Background();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the child start
    ctx.Cancel();
  });
  Result<std::string> output = RunWithResponse(ctx, {{"hang", true}}, "SELECT 1");
  canceller.join();
  ASSERT_FALSE(output.ok());
  EXPECT_TRUE(Is(output.error(), kErrCanceled)) << output.error().Message();
}

TEST_F(FakeOSQueryProcess, DeadlineKillsAHangingChild) {
  const Context ctx = Context::Background().WithTimeout(std::chrono::milliseconds(300));
  Result<std::string> output = RunWithResponse(ctx, {{"hang", true}}, "SELECT 1");
  ASSERT_FALSE(output.ok());
  EXPECT_TRUE(Is(output.error(), kErrDeadlineExceeded)) << output.error().Message();
}

TEST_F(FakeOSQueryProcess, AlreadyCancelledStartsNothing) {
  const std::string marker = scratch_.File("started");
  const Context cancelled = Context::Background();
  cancelled.Cancel();
  Result<std::string> output = RunWithResponse(cancelled, {{"touch", marker}}, "SELECT 1");
  ASSERT_FALSE(output.ok());
  EXPECT_TRUE(Is(output.error(), kErrCanceled));
  EXPECT_FALSE(std::filesystem::exists(PathFromUtf8(marker)));

  ASSERT_TRUE(RunWithResponse(Context::Background(), {{"touch", marker}}, "SELECT 1").ok());
  EXPECT_TRUE(std::filesystem::exists(PathFromUtf8(marker))) << "the marker shows a started child";
}

// The output is handed over as it arrives; whatever the reader leaves is drained so the child
// can finish, and the outcome is the child's.
TEST_F(FakeOSQueryProcess, StreamingHandsTheOutputOverAndDrainsWhatIsLeft) {
  const ProcessSpec spec = StandInSpec(WriteFixture({{"generate", {{"rows", 30000}}}}), "q");
  Result<std::string> whole = RunProcess(Context::Background(), spec);
  ASSERT_TRUE(whole.ok()) << whole.error().Message();
  ASSERT_GT(whole->size(), 4u << 20) << "more than any pipe holds";

  std::string streamed;
  std::size_t largest_piece = 0;
  Status ran = StreamProcess(Context::Background(), spec, [&](ByteSource& output) {
    char buffer[100000];
    for (;;) {
      const std::size_t n = output.Read(buffer).value();
      if (n == 0) return;
      largest_piece = std::max(largest_piece, n);
      streamed.append(buffer, n);
    }
  });
  ASSERT_TRUE(ran.ok()) << ran.error().Message();
  EXPECT_TRUE(streamed == *whole);
  EXPECT_LE(largest_piece, sizeof(char[100000]));

  ran = StreamProcess(Context::Background(), spec, [](ByteSource& output) {
    char first[16];
    static_cast<void>(output.Read(first));
  });
  EXPECT_TRUE(ran.ok()) << "the rest was drained and the child ended well";
}

// Nothing of this process's environment reaches a child, waited for or detached: it sees the
// variables it is given and no others (but those Wine adds to every process).
TEST_F(FakeOSQueryProcess, TheChildSeesExactlyTheEnvironmentItIsGiven) {
  testing::ScopedEnv parent;
  parent.Set("KELVARIN_PARENT_ONLY", "parent");
  const std::string recorded = scratch_.File("environment.json");
  const std::string fixture = WriteFixture({{"write_environment_to", recorded}});
  const ProcessSpec spec(BuiltProgram("fake_osqueryi"), {"--json", "SELECT 1"},
                         {{"KELVARIN_FAKE_OSQUERY_FIXTURE", fixture}, {"KELVARIN_CHILD", "child"}});
  const std::map<std::string, std::string> expected(spec.environment.begin(),
                                                    spec.environment.end());
  const std::pair<const char*, std::function<std::string()>> starts[] = {
      {"waited", [&] { return StartFailure(RunProcess(Context::Background(), spec)); }},
      {"detached", [&] { return StartFailure(StartDetached(spec)); }},
  };
  for (const auto& [how, start] : starts) {
    std::filesystem::remove(PathFromUtf8(recorded));
    ASSERT_EQ(start(), "") << how;
    ASSERT_TRUE(testing::WaitForFile(recorded, kChildFileWait)) << how;
    auto seen = nlohmann::json::parse(ReadWholeFile(recorded).value())
                    .get<std::map<std::string, std::string>>();
    if (testing::RunningUnderWine()) {
      std::erase_if(seen, [](const auto& variable) { return AddedByWine(variable.first); });
    }
    EXPECT_EQ(seen, expected) << how;
  }
}

// What a start cannot give is refused before anything runs.
TEST_F(FakeOSQueryProcess, ContradictoryStartsAreRefusedBeforeAnythingRuns) {
  const std::string marker = scratch_.File("started");
  const ProcessSpec base = StandInSpec(WriteFixture({{"touch", marker}}));
  ProcessSpec detached_with_agent = base;
  detached_with_agent.ends_with_agent = true;
  ProcessSpec stderr_captured = base;
  stderr_captured.capture_stderr = true;
  const Context ctx = Context::Background();
  const auto ignore_output = [](ByteSource&) {};
  const std::pair<std::string, std::string> cases[] = {
      {StartFailure(StreamProcess(ctx, stderr_captured, ignore_output)),
       "only Execute captures standard error"},
      {StartFailure(RunProcess(ctx, stderr_captured)), "only Execute captures standard error"},
      {StartFailure(StartDetached(stderr_captured)), "only Execute captures standard error"},
      {StartFailure(StartDetached(detached_with_agent)),
       "a detached child cannot end with the agent"},
  };
  for (const auto& [failure, why] : cases) {
    EXPECT_EQ(failure, "start " + base.program + ": " + why);
  }
  EXPECT_FALSE(std::filesystem::exists(PathFromUtf8(marker)));
}

TEST(ProcessTest, MissingProgramFailsWithTheSystemError) {
  ScratchDir scratch;
  Result<std::string> output =
      RunProcess(Context::Background(), ProcessSpec(scratch.File("missing-program"), {}, {}));
  ASSERT_FALSE(output.ok());
  EXPECT_NE(output.error().Message().find("missing-program"), std::string::npos)
      << output.error().Message();
  EXPECT_EQ(As<ExitStatus>(output.error()), nullptr);
}

TEST(ProcessTest, CapturesStandardErrorAndEnvironmentWhenAsked) {
  ProcessSpec spec(BuiltProgram("fake_osqueryi"), {"--bogus"}, EnvironmentSnapshot());
  spec.environment.erase("KELVARIN_FAKE_OSQUERY_FIXTURE");
  spec.capture_stderr = true;
  Result<ProcessOutput> output = Execute(Context::Background(), spec);
  ASSERT_TRUE(output.ok()) << output.error().Message();
  EXPECT_EQ(output->exit_code, 1u);
  EXPECT_NE(output->stderr_text.find("usage"), std::string::npos);
  EXPECT_TRUE(output->stdout_text.empty());
}

TEST(ExitStatusErrorTest, LargeCodesAreHexadecimal) {
  EXPECT_EQ(ExitStatusError(1).Message(), "exit status 1");
  EXPECT_EQ(ExitStatusError(65535).Message(), "exit status 65535");
  EXPECT_EQ(ExitStatusError(65536).Message(), "exit status 0x10000");
  EXPECT_EQ(ExitStatusError(0xC0000005).Message(), "exit status 0xc0000005");
}

TEST(WindowsQuotingTest, QuotesOnlyWhatNeedsIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},           {"", "\"\""},
      {"a b", "\"a b\""},           {R"(a"b)", R"("a\"b")"},
      {R"(C:\dir\)", R"(C:\dir\)"}, {R"(C:\my dir\)", R"("C:\my dir\\")"},
      {R"(x\"y)", R"("x\\\"y")"},   {"tab\there", "\"tab\there\""},
  };
  for (const auto& [arg, quoted] : cases) EXPECT_EQ(QuoteWindowsArgument(arg), quoted) << arg;
}

}  // namespace
}  // namespace kelvarin::platform
