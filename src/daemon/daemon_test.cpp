// New: the boot id, the records of a new daemon and the collection switch it starts with.
#include <gtest/gtest.h>

#include <regex>

#include "daemon/harness_test.hpp"
#include "http/message.hpp"

namespace kelvarin::daemon::testing {
namespace {

using DaemonTest = DaemonHarness;

// The "<absent>" result keeps a missing header apart from one sent with an empty value, which a
// later test relies on.
std::string BootHeader(const http::Client& client) {
  const auto headers = client.CommonHeaders();
  const http::Header* header = http::FindHeader(headers, "X-Agent-Boot-Id");
  return header != nullptr ? header->value : "<absent>";
}

TEST_F(DaemonTest, EachDaemonMintsItsOwnBootIdAndSendsIt) {
  Build();
  const std::string first = daemon_->BootID();
  // regex_match has to cover the whole string, so exactly 32 lowercase hex digits pass, the text
  // of 16 bytes.
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{32}"))) << first;
  EXPECT_EQ(BootHeader(*client_), first);

  // The second build must replace the header on the client as well as mint a new id.
  Build();
  EXPECT_NE(daemon_->BootID(), first);
  EXPECT_EQ(BootHeader(*client_), daemon_->BootID());

  // The log spans both builds, hence two records; index 1 belongs to the daemon now in daemon_.
  const auto initialized = log_.log->WithMessage("kelvarin collector initialized successfully.");
  ASSERT_EQ(initialized.size(), 2u);
  EXPECT_EQ(initialized[1]["level"], "info");
  EXPECT_EQ(initialized[1]["collector_version"], "1.2.3");
  EXPECT_EQ(initialized[1]["boot_id"], daemon_->BootID());
  EXPECT_EQ(initialized[1]["agent_version"], "1.2.3");
}

TEST_F(DaemonTest, AFailingRandomSourceLeavesAnEmptyBootIdAndTheDaemonRuns) {
  Seams seams = DefaultSeams();
  // The seam replaces the random source with one that always fails, the only way to reach this
  // path predictably.
  seams.random = [](std::span<std::uint8_t>) -> Status { return Error("no entropy"); };
  Build(std::move(seams));
  EXPECT_EQ(daemon_->BootID(), "");
  EXPECT_EQ(BootHeader(*client_), "") << "the header is sent empty";
  const auto warning = log_.log->WithMessage(
      "failed to mint boot-id; restart/update completion will rely on the backend reaper");
  ASSERT_EQ(warning.size(), 1u);
  EXPECT_EQ(warning[0]["level"], "warn");
  EXPECT_EQ(warning[0]["error"], "mint boot-id: no entropy");
  // A missing boot id must not stop collection, so a run without a command id still succeeds.
  EXPECT_TRUE(daemon_->RunOnce(Context::Background(), "").ok());
}

TEST_F(DaemonTest, CollectionStartsOnAndOnlyRealChangesAreLogged) {
  Build();
  EXPECT_TRUE(daemon_->Collection().IngestEnabled());
  // Starting from on, the four calls give no change, off, no change, on, so only the second and
  // fourth are logged.
  for (const bool value : {true, false, false, true}) daemon_->Collection().SetIngestEnabled(value);
  EXPECT_TRUE(daemon_->Collection().IngestEnabled());
  const auto applied = log_.log->WithMessage("Applied ingestion desired state");
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(applied[0]["ingest_enabled"], false);
  EXPECT_EQ(applied[1]["ingest_enabled"], true);
  EXPECT_EQ(applied[1]["level"], "info");
}

}  // namespace
}  // namespace kelvarin::daemon::testing
