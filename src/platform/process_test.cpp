#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/path.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::platform {
namespace {

using testing::BuiltProgram;
using testing::ScratchDir;

class FakeOSQueryProcess : public ::testing::Test {
 protected:
  // Runs the stand-in osquery with a fixture whose every query is answered by `response`.
  Result<std::string> RunWithResponse(const Context& ctx, const nlohmann::json& response,
                                      const std::string& sql) {
    const std::string fixture = scratch_.File("fixture.json");
    std::ofstream(PathFromUtf8(fixture), std::ios::binary)
        << nlohmann::json{{"default", response}}.dump();
    ProcessSpec spec{BuiltProgram("fake_osqueryi"), {"--json", sql}, EnvironmentSnapshot(), false};
    (*spec.environment)["KELVARIN_FAKE_OSQUERY_FIXTURE"] = fixture;
    Result<ProcessOutput> output = Execute(ctx, spec);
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
  const std::string fixture = scratch_.File("fixture.json");
  std::ofstream(PathFromUtf8(fixture), std::ios::binary)
      << R"({"default": {"generate": {"rows": 30000}}})";
  EnvironmentMap environment = EnvironmentSnapshot();
  environment["KELVARIN_FAKE_OSQUERY_FIXTURE"] = fixture;
  const std::string program = BuiltProgram("fake_osqueryi");
  Result<std::string> whole =
      RunProcess(Context::Background(), program, {"--json", "q"}, environment);
  ASSERT_TRUE(whole.ok()) << whole.error().Message();
  ASSERT_GT(whole->size(), 4u << 20) << "more than any pipe holds";

  std::string streamed;
  std::size_t largest_piece = 0;
  Status ran = StreamProcess(Context::Background(), program, {"--json", "q"}, environment,
                             [&](ByteSource& output) {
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

  ran = StreamProcess(Context::Background(), program, {"--json", "q"}, environment,
                      [](ByteSource& output) {
                        char first[16];
                        static_cast<void>(output.Read(first));
                      });
  EXPECT_TRUE(ran.ok()) << "the rest was drained and the child ended well";
}

TEST(ProcessTest, MissingProgramFailsWithTheSystemError) {
  ScratchDir scratch;
  Result<std::string> output =
      RunProcess(Context::Background(), scratch.File("missing-program"), {}, {});
  ASSERT_FALSE(output.ok());
  EXPECT_NE(output.error().Message().find("missing-program"), std::string::npos)
      << output.error().Message();
  EXPECT_EQ(As<ExitStatus>(output.error()), nullptr);
}

TEST(ProcessTest, CapturesStandardErrorAndEnvironmentWhenAsked) {
  ProcessSpec spec{BuiltProgram("fake_osqueryi"), {"--bogus"}, EnvironmentMap{}, true};
  (*spec.environment)["KELVARIN_FAKE_OSQUERY_FIXTURE"] = "";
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
