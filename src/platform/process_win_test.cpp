#include <windows.h>

#include <gtest/gtest.h>

#include "base/utf.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "support/test_paths.hpp"
#include "support/wait_for_file.hpp"

namespace kelvarin::platform {
namespace {

// The system's command interpreter, which reads its own command line.
std::string CommandInterpreter() {
  wchar_t folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  return utf::Narrow(std::wstring_view(folder, length)) + "\\cmd.exe";
}

ProcessSpec RawSpec(const std::string& command_line) {
  ProcessSpec spec(CommandInterpreter(), {}, EnvironmentSnapshot());
  spec.raw_command_line = command_line;
  return spec;
}

// Built from an argument vector, the quotes would reach echo escaped as \"; the raw line keeps
// them, and the doubled blank inside them, as written.
TEST(ProcessWinTest, ARawCommandLineReachesTheProgramAsWritten) {
  ProcessSpec spec = RawSpec('"' + CommandInterpreter() + "\" /c echo \"a  b\"");
  const Result<ProcessOutput> output = Execute(Context::Background(), spec);
  ASSERT_TRUE(output.ok()) << output.error().Message();
  EXPECT_EQ(output->stdout_text, "\"a  b\"\r\n");

  spec.args = {"/c"};
  const Result<ProcessOutput> refused = Execute(Context::Background(), spec);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(),
            "start " + spec.program + ": a raw command line takes no separate arguments");
}

// The way a shell line starts once its caller is gone: detached, with the interpreter's own
// redirection and chaining, renaming its file into place so it is seen whole.
TEST(ProcessWinTest, ADetachedRawCommandLineRuns) {
  const testing::ScratchDir scratch;
  const std::string marker = scratch.File("marker.txt");
  const Status started =
      StartDetached(RawSpec('"' + CommandInterpreter() + "\" /c echo verbatim> \"" + marker +
                            ".partial\" && ren \"" + marker + ".partial\" marker.txt"));
  ASSERT_TRUE(started.ok()) << started.error().Message();
  ASSERT_TRUE(testing::WaitForFile(marker, std::chrono::seconds(60)));
  // Without the redirection, echo's text runs up to the &&, the blank before it included.
  EXPECT_EQ(ReadWholeFile(marker).value(), "verbatim \r\n");
}

}  // namespace
}  // namespace kelvarin::platform
