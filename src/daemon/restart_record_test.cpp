/*
 * Checks which stored restart records are accepted. Each case puts one file into a new in-memory
 * file system, reads it through a RestartRecord, and compares the parsed record or the start of
 * the error. The file is then cleared and must read as absent.
 */
#include "daemon/restart_record.hpp"

#include <gtest/gtest.h>

#include "base/path.hpp"
#include "platform/environment.hpp"
#include "support/memory_file_system.hpp"
#include "support/memory_log.hpp"

namespace kelvarin::daemon {
namespace {

// A record the agent did not write, or cannot parse, is never reported: Read refuses it.
TEST(RestartRecordTest, OnlyAWellFormedRecordOfTheAgentsOwnIsRead) {
  const std::string home = platform::OperatingSystemName() == "windows" ? "C:\\Data" : "/data";
  const std::string path = JoinPath(home, std::string(kRestartRecordName));
  struct Case {
    std::string name;
    std::string content;
    kelvarin::testing::MemoryFileSystem::Judgement judgement;
    std::string error;  // empty: read as {"r1", "down"}
  };
  // The planted record is valid JSON, so only its foreign owner can get it refused. The 20000
  // blanks exceed the limit of 16 * 1024 = 16384 bytes and must fail on size, before parsing could
  // call them not valid.
  const Case cases[] = {
      {"well formed", R"({"command_id":"r1","failure":"down"})", {}, ""},
      {"planted by another user",
       R"({"command_id":"r1","failure":""})",
       {.foreign = "user", .open_to_others = ""},
       "read restart record"},
      {"not JSON", "r1", {}, "restart record is not valid"},
      {"no command id", R"({"failure":"x"})", {}, "restart record is not valid"},
      {"too large", std::string(20000, ' '), {}, "read restart record: record is too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto files = std::make_shared<kelvarin::testing::MemoryFileSystem>();
    files->AddFolder(home);
    files->AddFile(path, c.content, c.judgement);
    service::InstallLayout layout;
    layout.home = home;
    const kelvarin::testing::TestLogger log = kelvarin::testing::MakeTestLogger();
    RestartRecord record(std::make_shared<footprint::Footprint>(layout, files, log.logger));
    const Result<std::optional<PendingRestart>> read = record.Read();
    if (c.error.empty()) {
      ASSERT_TRUE(read.ok()) << read.error().Message();
      EXPECT_EQ(*read, std::optional<PendingRestart>(PendingRestart{"r1", "down"}));
    } else {
      ASSERT_FALSE(read.ok());
      // Only the start is compared, because a wrapped file error carries further text after "read
      // restart record".
      EXPECT_TRUE(read.error().Message().starts_with(c.error)) << read.error().Message();
    }
    // Clear must also remove a record that Read has just refused; afterwards the missing file is a
    // success holding nullopt, not an error.
    ASSERT_TRUE(record.Clear().ok());
    EXPECT_FALSE(files->Exists(path));
    EXPECT_EQ(*record.Read(), std::nullopt);
  }
}

}  // namespace
}  // namespace kelvarin::daemon
