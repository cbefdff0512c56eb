/*
 * Tests the naming of result files, the JSON written to them and the choice of folder. The name
 * tests call the naming functions directly, with fixed times and bytes where the exact text
 * matters. The others write a small batch through WriteQueryResultsToFile, then look at the
 * returned path, the file's content and the captured log. DefaultOutputDirTest moves the temporary
 * directory into a scratch folder first, so that the default output folder can be created, opened
 * to others and checked there.
 */
#include "fileio/result_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>

#include "base/path.hpp"
#include "config/config.hpp"
#include "models/json_codec.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/protected_directory.hpp"
#include "support/memory_log.hpp"
#include "support/open_folder.hpp"
#include "support/scoped_env.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::fileio {
namespace {

TEST(ResultFileTest, NormalizeHostname) {
  // The cases cover both ends, runs in the middle and a name with nothing to keep. In
  // "h\xc3\xa9llo" the two UTF-8 bytes of one accented letter form a single run and so give one
  // "_".
  const std::pair<std::string, std::string> cases[] = {
      {"WIN-Server.corp", "win_server_corp"},
      {"__A..B__", "a_b"},
      {"DESKTOP-01", "desktop_01"},
      {"...", ""},
      {"h\xc3\xa9llo", "h_llo"},
      {"plain", "plain"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(NormalizeHostname(name), expected) << name;
}

TEST(ResultFileTest, GeneratedNamesCarryHostTimeAndRandomSuffix) {
  const auto now = std::chrono::system_clock::from_time_t(1767225600);
  Result<std::string> first = GenerateFilename(now);
  Result<std::string> second = GenerateFilename(now);
  ASSERT_TRUE(first.ok() && second.ok());
  // The host part may be empty, hence the "*". The time has 19 digits: ten for the seconds and
  // nine for the nanoseconds.
  const std::regex shape("[a-z0-9_]*_\\d{19}_[0-9a-f]{8}\\.json");
  EXPECT_TRUE(std::regex_match(*first, shape)) << *first;
  EXPECT_TRUE(
      first->starts_with(NormalizeHostname(GetHostname().value()) + "_1767225600000000000_"))
      << "named for the time given";
  // Host and time are the same in both names, so only the random suffix can tell them apart.
  EXPECT_NE(*first, *second);
}

TEST(ResultFileTest, NamesAreHostTimeInNanosecondsAndSuffix) {
  const auto new_year = std::chrono::system_clock::from_time_t(1767225600);  // 2026-01-01T00:00Z
  // The bytes include values below 0x10, which checks that leading zeros are kept and the suffix
  // stays eight digits long.
  EXPECT_EQ(FormatFilename("DESKTOP-01", new_year, {0x0a, 0xff, 0x00, 0x7b}),
            "desktop_01_1767225600000000000_0aff007b.json");
  EXPECT_EQ(FormatFilename("--.--", new_year, {0, 0, 0, 1}), "_1767225600000000000_00000001.json")
      << "a host of punctuation only leaves an empty host part";
  EXPECT_NE(FormatFilename("h", new_year, {0, 0, 0, 1}),
            FormatFilename("h", new_year, {0, 0, 0, 2}))
      << "the same host and nanosecond differ by the suffix alone";
}

models::QueryResult SampleResult(const char* name) {
  models::QueryResult result;
  result.QueryName = name;
  result.SQLQuery = "SELECT 1";
  // One row whose text holds a line feed. Unless it is escaped on writing, the one-line check on
  // the file fails. Error stays empty, as otherwise the data would not be written.
  result.Data = nlohmann::json::array({{{"line", "a\nb"}}});
  return result;
}

TEST(ResultFileTest, WritesTheBatchAsOneLine) {
  testing::ScratchDir dir;
  const auto log = testing::MakeTestLogger();
  // Neither level of this path is created by the test, so the writer has to make the parent folder
  // too.
  const std::string output = dir.File("nested/out");
  const models::SystemIdentifier identifier{"id", "host", "windows", {"Windows 11", "10.0"}};
  const models::QueryResultBatch batch{identifier, "inventory", {SampleResult("q1")}, "cmd-7"};
  Result<std::string> path =
      WriteQueryResultsToFile(batch, *log.logger, output, std::chrono::system_clock::now());
  ASSERT_TRUE(path.ok()) << path.error().Message();
  EXPECT_EQ(PathFromUtf8(*path).parent_path(), PathFromUtf8(output));
  const std::string text = platform::ReadWholeFile(*path).value();
  ASSERT_TRUE(text.ends_with("\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  const auto parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed["command_id"], "cmd-7");
  EXPECT_EQ(parsed["results"][0]["data"][0]["line"], "a\nb");
  // Compares the file, written in pieces as head, results and tail, with the length of the batch
  // serialized in one go, so that the two ways of producing JSON do not drift apart.
  EXPECT_EQ(text.size(), models::ToJson(batch).size() + 1)
      << "the file is the batch and one line feed";
  const auto written = log.log->WithMessage("Successfully wrote query results to file");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0]["catalog"], "inventory");
  EXPECT_EQ(written[0]["query_count"], 1);
}

TEST(ResultFileTest, UnusableOutputDirectoryFallsBackToTheTemporaryDirectory) {
  testing::ScratchDir dir;
  const auto log = testing::MakeTestLogger();
  // A plain file stands where the folder should be, so the folder cannot be created and the writer
  // must fall back.
  const std::string not_a_dir = dir.File("plain-file");
  std::ofstream(PathFromUtf8(not_a_dir)) << "x";
  Result<std::string> path =
      WriteQueryResultsToFile(models::QueryResultBatch{std::nullopt, "c", {SampleResult("q")}, ""},
                              *log.logger, not_a_dir, std::chrono::system_clock::now());
  ASSERT_TRUE(path.ok()) << path.error().Message();
  EXPECT_EQ(PathFromUtf8(*path).parent_path(), PathFromUtf8(platform::TempDir()));
  // The leading digits are the random number CreateTempFile puts in front. The name also has to
  // end in ".json", which shows that the partial suffix is removed on this path too.
  EXPECT_TRUE(std::regex_match(PathToUtf8(PathFromUtf8(*path).filename()),
                               std::regex("\\d+_[a-z0-9_]*_\\d{19}_[0-9a-f]{8}\\.json")));
  const auto parsed = nlohmann::json::parse(platform::ReadWholeFile(*path).value());
  // An empty command id and a missing system identifier leave their keys out instead of writing
  // empty values.
  EXPECT_FALSE(parsed.contains("command_id"));
  EXPECT_FALSE(parsed.contains("device_id"));
  // The file lies outside the scratch folder, so the test removes it itself.
  std::filesystem::remove(PathFromUtf8(*path));
}

// Points the temporary directory, and with it the default output folder, at a scratch folder.
class DefaultOutputDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // POSIX systems use TMPDIR, Windows uses TMP and TEMP; setting all three serves both. Tests
    // must read the default output folder after this, since its path depends on them.
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) env_.Set(name, scratch_.path());
  }

  // The folder the result file went to.
  std::filesystem::path Write(const std::string& output) {
    Result<std::string> path = WriteQueryResultsToFile(
        models::QueryResultBatch{std::nullopt, "c", {SampleResult("q")}, ""}, *log_.logger, output,
        std::chrono::system_clock::now());
    // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. On
    // failure the empty path returned makes the caller's comparison fail as well.
    EXPECT_TRUE(path.ok()) << path.error().Message();
    return path.ok() ? PathFromUtf8(*path).parent_path() : std::filesystem::path();
  }

  // An empty string means the folder meets the access asked for. If the check itself fails, its
  // message is returned, so a comparison with "" cannot pass by mistake.
  std::string Gap(const std::string& folder, platform::DirectoryAccess access) {
    Result<std::string> gap = platform::CheckProtectedDirectory(folder, access);
    return gap.ok() ? *gap : gap.error().Message();
  }

  testing::ScratchDir scratch_;
  testing::TestLogger log_ = testing::MakeTestLogger();
  testing::ScopedEnv env_;
};

constexpr auto kAdministratorsOnly = platform::DirectoryAccess::kAdministratorsOnly;
// Must match the text logged by PrepareOutputDir word for word. Some tests expect no such message,
// and after a change on one side only they would pass without checking anything.
constexpr const char* kResetMessage = "Reset the owner and permissions of the output directory";

TEST_F(DefaultOutputDirTest, TheDefaultFolderIsMadeForTheAgentAlone) {
  const std::string output = config::Config{}.GetOutputDir();
  // Stops the test here if the default folder is not directly inside the scratch folder, before
  // anything is written elsewhere.
  ASSERT_EQ(PathFromUtf8(output).parent_path(), PathFromUtf8(scratch_.path()));
  EXPECT_EQ(Write(output), PathFromUtf8(output));
  EXPECT_EQ(Gap(output, kAdministratorsOnly), "");
  EXPECT_TRUE(log_.log->WithMessage(kResetMessage).empty());
}

TEST_F(DefaultOutputDirTest, ADefaultFolderOthersMadeIsNeverUsedAsItIs) {
  const std::string output = config::Config{}.GetOutputDir();
  // Creates the default folder in advance, open to others, as another user could. Two outcomes are
  // accepted: the folder is reset and used, or it is refused and the file goes to the temporary
  // directory.
  ASSERT_TRUE(testing::MakeOpenFolder(output).ok());
  const std::filesystem::path used = Write(output);
  if (used != PathFromUtf8(output)) {
    // Where the folder cannot be made the agent's own (Wine): a new file in the temporary folder.
    EXPECT_EQ(used, PathFromUtf8(scratch_.path()));
    EXPECT_EQ(
        log_.log->WithMessage("The output directory cannot be made the agent's own and is not used")
            .size(),
        1u);
    return;
  }
  EXPECT_EQ(Gap(output, kAdministratorsOnly), "");
  const auto warnings = log_.log->WithMessage(kResetMessage);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["level"], "warn");
  EXPECT_EQ(warnings[0]["dir"], output);
}

TEST_F(DefaultOutputDirTest, AFolderTheOperatorChoseIsLeftAsItIs) {
  const std::string chosen = scratch_.File("chosen");
  ASSERT_TRUE(testing::MakeOpenFolder(chosen).ok());
  // The state is recorded before the write and compared afterwards, because a chosen folder should
  // keep whatever permissions it had, not reach a particular state.
  const std::string gap = Gap(chosen, kAdministratorsOnly);
  EXPECT_EQ(Write(chosen), PathFromUtf8(chosen));
  EXPECT_EQ(Gap(chosen, kAdministratorsOnly), gap);
  EXPECT_TRUE(log_.log->WithMessage(kResetMessage).empty());
}

}  // namespace
}  // namespace kelvarin::fileio
