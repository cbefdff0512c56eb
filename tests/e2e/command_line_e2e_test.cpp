// The real executable of this build, started as an operator would start it.
#include <gtest/gtest.h>

#include <regex>

#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "support/run_product.hpp"

namespace kelvarin {
namespace {

using testing::RunProduct;

// Lines end in a bare line feed on every platform (no CRLF on Windows either).
TEST(CommandLineE2ETest, VersionPrintsSixLinesForTheTargetPlatform) {
  const platform::ProcessOutput output = RunProduct({"--version"});
  EXPECT_EQ(output.exit_code, 0u);
  // The architecture is fixed, so the test passes only for a build that reports amd64.
  const std::string expected_platform = std::string(platform::OperatingSystemName()) + "/amd64";
  // The dot matches neither a line feed nor a carriage return, so each .+ stays within its line
  // and a CRLF ending fails.
  const std::regex six_lines(
      "Version:    0\\.13\\.1\n"
      "Commit:     [0-9a-f]{40}\n"
      "Built:      \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\n"
      "Built by:   .+\n"
      "Runtime:    .+\n"
      "OS/Arch:    " +
      expected_platform + "\n");
  // regex_match has to cover the whole output, so an extra line before or after the six fails too.
  EXPECT_TRUE(std::regex_match(output.stdout_text, six_lines)) << output.stdout_text;
}

TEST(CommandLineE2ETest, ABadEnvironmentValueEndsTheRunOnStandardOutput) {
  const platform::ProcessOutput output = RunProduct({"--version"}, {{"IS_PROD", "yes"}});
  EXPECT_EQ(output.exit_code, 1u);
  // The exact comparison also shows that the version, though asked for, is not printed once the
  // environment fails to parse.
  EXPECT_EQ(
      output.stdout_text,
      "env: parse error on field \"IsProd\" of type \"bool\": parsing \"yes\": invalid syntax\n");
}

TEST(CommandLineE2ETest, CommandFailuresGoToStandardErrorWithTheLocalTime) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"regster"}, "unknown command \"regster\" for \"kelvarin-collector\""},
      {{"uninstall-finalize", "--agent-id", "a"}, "command-id"},
      {{"register"}, "token is required"},
      {{"stop"}, "service 'kelvarin-collector' is not installed"},
      {{"completion", "fish"}, "fish not in {bash,powershell}"},
  };
  // The fragments cover a mistyped command, a missing flag, a missing token, a missing service and
  // a bad argument; all of them must exit with 1.
  for (const auto& [args, fragment] : cases) {
    const platform::ProcessOutput output = RunProduct(args);
    EXPECT_EQ(output.exit_code, 1u) << args.front();
    const std::string& err = output.stderr_text;
    // Checks the shape of the time stamp, such as "2024/01/31 08:05:09 ", not its value.
    EXPECT_TRUE(std::regex_search(err, std::regex("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d ")))
        << err;
    EXPECT_NE(err.find(fragment), std::string::npos) << err;
  }
}

TEST(CommandLineE2ETest, CompletionPrintsTheScriptOfTheNamedShellAlone) {
  const std::pair<std::string, std::string> cases[] = {
      {"bash", "# bash completion for kelvarin-collector;"},
      {"powershell", "# PowerShell completion for kelvarin-collector;"},
  };
  for (const auto& [shell, first_line] : cases) {
    const platform::ProcessOutput output = RunProduct({"completion", shell});
    EXPECT_EQ(output.exit_code, 0u) << shell;
    EXPECT_TRUE(output.stdout_text.starts_with(first_line)) << output.stdout_text;
    // With standard error empty and the first line fixed, the output can be loaded by the shell as
    // it stands.
    EXPECT_EQ(output.stderr_text, "") << shell;
  }
}

// Redirected output is the program's UTF-8, byte for byte, on both standard streams.
TEST(CommandLineE2ETest, NonAsciiTextReachesAPipeAsItsUtf8Bytes) {
  // A hex escape takes in as many hex digits as follow it. The letters after \xA9 here and below
  // are t and g, which are not hex digits; an a to f would need the literal split.
  const std::string text = "oui \xE2\x80\x94 \xC3\xA9t\xC3\xA9";  // "oui — été"
  const platform::ProcessOutput bad_value = RunProduct({"--version"}, {{"IS_PROD", text}});
  EXPECT_EQ(bad_value.stdout_text,
            "env: parse error on field \"IsProd\" of type \"bool\": parsing \"" + text +
                "\": invalid syntax\n");
  // The first run passes the text through the environment to standard output, this one through an
  // argument to standard error.
  const platform::ProcessOutput unknown = RunProduct({"r\xC3\xA9gster\xE2\x80\x94"});
  // Searched for rather than compared whole, because the line starts with the time. The line feed
  // in the fragment shows that nothing follows the message on its line.
  EXPECT_NE(unknown.stderr_text.find(
                "unknown command \"r\xC3\xA9gster\xE2\x80\x94\" for \"kelvarin-collector\"\n"),
            std::string::npos)
      << unknown.stderr_text;
}

}  // namespace
}  // namespace kelvarin
