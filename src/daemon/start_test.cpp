// Start: what it brings up, in which order, and that it stops everything it started.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/path.hpp"
#include "daemon/harness_test.hpp"
#include "http/message.hpp"

namespace kelvarin::daemon::testing {
namespace {

// Result files only: the upload journal sits beside them while some wait.
std::size_t FilesIn(const std::string& dir) {
  std::size_t count = 0;
  // Looks only at the folder itself, not at subfolders, and throws when the folder is missing, so
  // a wrong path fails the test instead of counting as zero files.
  for (const auto& entry : std::filesystem::directory_iterator(PathFromUtf8(dir))) {
    if (entry.path().extension() == ".json") ++count;
  }
  return count;
}

// Keeps a header that is absent (nullopt) apart from one sent with an empty value; the device
// cases below need both answers.
std::optional<std::string> CommonHeader(const http::Client& client, std::string_view name) {
  // The list stays in a local because FindHeader returns a pointer into it; the value is copied
  // out before the list goes.
  const auto headers = client.CommonHeaders();
  const http::Header* header = http::FindHeader(headers, name);
  if (header == nullptr) return std::nullopt;
  return header->value;
}

using DaemonStartTest = DaemonHarness;

TEST_F(DaemonStartTest, UploadsScheduledResultsAtTheNextIngestionTick) {
  // Late enough for the first catalog tick to leave its file before any ingestion is due, so the
  // file can be seen waiting on disk before it is sent.
  settings_.IngestIntervalMinute = 45;
  run_step_ = 0s;
  Build();
  StartDaemon();
  AdvanceToTick(1);
  EXPECT_EQ(FilesIn(out_.path()), 1u) << "the default catalog ran at the first tick";
  EXPECT_TRUE(backend_->RequestsTo(paths::kIngest).empty());

  AdvanceTo(start_time_ + 45min);
  const auto uploads = backend_->RequestsTo(paths::kIngest);
  ASSERT_EQ(uploads.size(), 1u);
  const auto batch = nlohmann::json::parse(uploads[0].body);
  EXPECT_EQ(batch["catalog_name"], "inventory");
  EXPECT_EQ(batch["device_id"], "dev-1");
  // The key has to be missing altogether: contains() is also true for a key whose value is null.
  EXPECT_FALSE(batch.contains("command_id"));
  EXPECT_EQ(uploads[0].HeaderValue("User-Agent"), "kelvarin-collector/v1");
  EXPECT_EQ(uploads[0].HeaderValue("Authorization"), "Bearer device-token");
  EXPECT_EQ(uploads[0].HeaderValue("X-Agent-Boot-Id"), daemon_->BootID());
  EXPECT_EQ(uploads[0].HeaderValue("X-Device-Id"), "dev-1");
  EXPECT_EQ(FilesIn(out_.path()), 0u) << "uploaded files are deleted";
}

// An upload answered 503 with Retry-After keeps its file, and every loop's requests wait until
// the time asked for has passed.
TEST_F(DaemonStartTest, ARetryAfterKeepsTheFileAndHoldsEveryLoopsRequests) {
  settings_.IngestIntervalMinute = 45;
  run_step_ = 0s;
  Seams seams = DefaultSeams();
  // With the random part fixed at zero the hold lasts exactly as long as the header asks: 3600 s
  // counted from the upload at minute 45, so it ends at minute 105.
  seams.pacing.random = [](std::uint64_t) { return std::uint64_t{0}; };
  Build(std::move(seams));
  backend_->SetAnswer(paths::kIngest,
                      kelvarin::testing::Answer{
                          .status = 503, .body = "busy", .headers = {{"Retry-After", "3600"}}});
  StartDaemon();
  AdvanceToTick(1);
  ASSERT_EQ(FilesIn(out_.path()), 1u);
  AdvanceTo(start_time_ + 45min);
  ASSERT_EQ(backend_->RequestsTo(paths::kIngest).size(), 1u);
  // Taken right after the 503 as a baseline. The checks below compare against it, so it does not
  // matter how many fetches came before.
  const std::size_t catalog_fetches = backend_->RequestsTo(paths::kCatalogs).size();
  EXPECT_EQ(FilesIn(out_.path()), 1u) << "kept for later, not failed";
  EXPECT_EQ(CountMessage("the backend asked to wait; holding requests to it"), 1u);

  // From here on the backend would accept an upload, so only the hold can keep the requests back.
  backend_->SetAnswer(paths::kIngest, kelvarin::testing::Answer::Json(200, "{}"));
  // One minute before the hold ends. The ingestion tick of minute 90 (2 x 45) falls inside it and
  // must send nothing.
  AdvanceTo(start_time_ + 104min);
  EXPECT_EQ(backend_->RequestsTo(paths::kIngest).size(), 1u) << "the ingestion tick waits";
  EXPECT_EQ(backend_->RequestsTo(paths::kCatalogs).size(), catalog_fetches) << "so do the checks";
  // The held upload goes out as soon as the hold ends; it does not wait for the next regular tick
  // at minute 135.
  AdvanceTo(start_time_ + 105min);
  EXPECT_EQ(backend_->RequestsTo(paths::kIngest).size(), 2u);
  EXPECT_GT(backend_->RequestsTo(paths::kCatalogs).size(), catalog_fetches);
  // The file kept on disk is sent again unchanged, so the backend gets the same batch it turned
  // away.
  EXPECT_EQ(backend_->RequestsTo(paths::kIngest)[1].body,
            backend_->RequestsTo(paths::kIngest)[0].body);
}

TEST_F(DaemonStartTest, LogsItsStepsWithTheDeviceOnlyInItsOwnRecords) {
  Build();
  StartDaemon();
  AdvanceToTick(1);
  // Stopped before the records are read, as the shutdown message is one of the three expected.
  StopDaemon();

  const auto records = log_.log->Records();
  std::vector<std::string> steps;
  for (const auto& record : records) {
    // The default covers records without a message; they are passed over like those of other
    // components.
    const std::string message = record.value("message", "");
    if (message == "Starting kelvarin collector daemon" ||
        message == "Daemon initialization complete" || message == "Daemon shutting down") {
      steps.push_back(message);
      EXPECT_EQ(record["level"], "info");
      EXPECT_EQ(record["device_uuid"], "dev-1");
      EXPECT_EQ(record["boot_id"], daemon_->BootID());
      EXPECT_EQ(record["agent_version"], "1.2.3");
    }
  }
  // Records in between are ignored, but a step that is missing, repeated or out of order breaks
  // the equality.
  EXPECT_EQ(steps,
            (std::vector<std::string>{"Starting kelvarin collector daemon",
                                      "Daemon initialization complete", "Daemon shutting down"}));
  const auto fetched = log_.log->WithMessage("Successfully loaded query catalogs from backend");
  // An ASSERT, because the lines below index the second record. That one comes from the first
  // tick, when the daemon's own records already carry device_uuid, so its absence there shows that
  // the field is not passed on to components.
  ASSERT_EQ(fetched.size(), 2u) << "at start-up and at the first tick";
  EXPECT_EQ(fetched[1]["boot_id"], daemon_->BootID());
  EXPECT_FALSE(fetched[1].contains("device_uuid")) << "components keep the logger they got";
  EXPECT_EQ(daemon_->DeviceID(), "dev-1");
}

TEST_F(DaemonStartTest, BackgroundTasksStartInStagesAndEndBeforeStartReturns) {
  std::mutex mutex;
  std::vector<std::string> events;
  // Tasks call this from their own threads, hence the lock around the shared list.
  const auto record = [&](std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  };
  std::optional<std::string> device_header_at_reconcile;
  std::thread::id reconcile_thread;
  Build();
  const std::pair<std::string, TaskStage> waiting_tasks[] = {{"cleanup", TaskStage::kMaintenance},
                                                             {"poller", TaskStage::kDevice},
                                                             {"updates", TaskStage::kLate}};
  for (const auto& task : waiting_tasks) {
    // Each task owns a copy of its name but borrows the recorder and the list behind it, so the
    // tasks must have ended, through StopDaemon, before this test's locals go.
    daemon_->AddBackgroundTask(
        {task.first, task.second, [&record, name = task.first](const Context& ctx) {
           record(name + " started");
           ctx.Wait();
           record(name + " stopped");
         }});
  }
  daemon_->AddBackgroundTask({"reconcile", TaskStage::kReconcile, [&](const Context& ctx) {
                                // These plain variables are written by the task and read only
                                // after StopDaemon, so they need no lock.
                                reconcile_thread = std::this_thread::get_id();
                                device_header_at_reconcile = CommonHeader(*client_, "X-Device-Id");
                                record(ctx.Done() ? "reconcile cancelled" : "reconcile ran");
                              }});
  // An exception that left a thread's function would terminate the whole test process, so the
  // daemon has to catch it and log the task's name.
  daemon_->AddBackgroundTask({"broken", TaskStage::kMaintenance,
                              [](const Context&) { throw std::runtime_error("boom"); }});
  StartDaemon();
  // Read before StopDaemon, since a std::thread that has been joined no longer reports the id it
  // had.
  const std::thread::id start_thread = start_thread_.get_id();
  AdvanceToTick(1);
  EXPECT_EQ(CountMessage("Catalog execution is due"), 1u) << "a crashed task stops nothing else";
  StopDaemon();

  EXPECT_EQ(reconcile_thread, start_thread) << "reconciliation runs on Start's own thread";
  EXPECT_FALSE(device_header_at_reconcile.has_value()) << "and before the device is resolved";
  // The tasks run side by side, so the order in which their events arrive varies. Sorted, the list
  // shows that each waiting task started and stopped exactly once and that reconciliation ran with
  // a live context.
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"cleanup started", "cleanup stopped",
                                              "poller started", "poller stopped", "reconcile ran",
                                              "updates started", "updates stopped"}));
  EXPECT_EQ(log_.log->WithMessage("background task crashed").at(0)["task"], "broken");
}

// `resolved` and `device_id` are separate because an empty answer is not a failure: with "[]" the
// device counts as resolved with the id "", so the poller runs and the header is sent empty. Only
// a failed query leaves the device unresolved, with no poller, no header and no health marker.
struct DeviceCase {
  const char* what;
  Result<std::string> system_info;
  bool resolved;
  std::string device_id;
};

// GoogleTest prints the parameter through this operator; it is found by argument-dependent lookup
// and so has to sit in the same namespace as the type.
std::ostream& operator<<(std::ostream& out, const DeviceCase& c) { return out << c.what; }

class DaemonStartDeviceTest : public DaemonHarness,
                              public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DaemonStartDeviceTest, CommandPollingAndTheDeviceHeaderFollowTheResolution) {
  const DeviceCase& c = GetParam();
  script_->Answer(kSystemInfoSQL, c.system_info);
  // Atomic because the task counts on its own thread.
  std::atomic<int> device_tasks{0};
  Build();
  daemon_->AddBackgroundTask({"poller", TaskStage::kDevice, [&](const Context& ctx) {
                                ++device_tasks;
                                ctx.Wait();
                              }});
  StartDaemon();
  AdvanceToTick(1);
  StopDaemon();

  const auto warnings =
      log_.log->WithMessage("failed to resolve agent uuid; command polling disabled until restart");
  EXPECT_EQ(warnings.size(), c.resolved ? 0u : 1u);
  EXPECT_EQ(device_tasks.load(), c.resolved ? 1 : 0);
  EXPECT_EQ(daemon_->DeviceID(), c.device_id);
  // Checked after the stop: the marker is left in place when the daemon shuts down.
  EXPECT_EQ(std::filesystem::exists(PathFromUtf8(home_.File("health.json"))), c.resolved)
      << "a daemon without command polling is not healthy";
  const auto header = CommonHeader(*client_, "X-Device-Id");
  // Presence is checked on its own, since value_or("") below gives "" both for a missing header
  // and for the empty id of the case without a row.
  EXPECT_EQ(header.has_value(), c.resolved);
  EXPECT_EQ(header.value_or(""), c.device_id);
  if (!c.resolved) {
    // Looks at what was really sent from start-up on, not just at the headers the client holds at
    // the end.
    for (const auto& request : backend_->Requests()) {
      EXPECT_EQ(http::FindHeader(request.headers, "X-Device-Id"), nullptr) << request.path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    DaemonStart, DaemonStartDeviceTest,
    ::testing::Values(DeviceCase{"osquery answers with the device", std::string(kDeviceRows), true,
                                 "dev-1"},
                      DeviceCase{"system_info has no row", std::string("[]"), true, ""},
                      DeviceCase{"osquery fails", Error("osquery unavailable"), false, ""}));

// A restart verifying an update waits for this mark: it comes once every stage has started and
// the backend has answered, whichever happens last.
TEST_F(DaemonStartTest, TheHealthMarkerWaitsForEveryStageAndTheBackend) {
  // A 503 does not count as an answer from the backend, so the catalog fetch at start-up leaves
  // the marker unwritten.
  backend_->SetAnswer(paths::kCatalogs, kelvarin::testing::Answer::Json(503, "{}"));
  Build();
  StartDaemon();
  const std::filesystem::path marker = PathFromUtf8(home_.File("health.json"));
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the backend has not answered yet";
  // The catalogs still answer 503 here, so it is the answer to this poll that completes the
  // condition.
  daemon_->PollCommands(Context::Background());
  ASSERT_TRUE(std::filesystem::exists(marker));
  std::ifstream text(marker);
  // Compared as parsed JSON, so key order and spacing are free, but an additional key would fail.
  EXPECT_EQ(nlohmann::json::parse(text),
            (nlohmann::json{{"version", "1.2.3"}, {"boot_id", daemon_->BootID()}}));
  StopDaemon();
}

// The device's splay shifts the first catalog check and ingestion; each then keeps its period.
TEST_F(DaemonStartTest, TheSplayShiftsTheLoopsStart) {
  run_step_ = 0s;
  settings_.CatalogCheckIntervalMinute = 30;
  settings_.IngestIntervalMinute = 5;
  Seams seams = DefaultSeams();
  // A fixed share replaces the device's hash: 5 min / 20 = 15 s puts the first ingestion at 5:15,
  // and 30 min / 20 = 90 s puts the first catalog check at 31:30.
  seams.splay = [](Clock::Duration period) { return period / 20; };
  Build(std::move(seams));
  StartDaemon();
  const char kIngestion[] = "[ticker] sending batch json files to api";
  AdvanceTo(start_time_ + 5min);
  EXPECT_EQ(CountMessage(kIngestion), 0u);
  AdvanceTo(start_time_ + 5min + 15s);
  EXPECT_EQ(CountMessage(kIngestion), 1u);
  // The shift applies once, not in each round: the second ingestion is due at 10:15, not at 10:30.
  // Each due time is probed one second early and then exactly.
  AdvanceTo(start_time_ + 10min + 14s);
  EXPECT_EQ(CountMessage(kIngestion), 1u);
  AdvanceTo(start_time_ + 10min + 15s);
  EXPECT_EQ(CountMessage(kIngestion), 2u) << "then every 5 minutes";
  AdvanceTo(start_time_ + 31min + 29s);
  EXPECT_EQ(CountMessage("Catalog execution is due"), 0u);
  AdvanceTo(start_time_ + 31min + 30s);
  EXPECT_EQ(CountMessage("Catalog execution is due"), 1u);
}

TEST_F(DaemonStartTest, ASecondStartWhileRunningIsRefused) {
  Build();
  StartDaemon();
  // Called on the test's own thread while the first Start still runs on start_thread_. It must
  // return at once: Context::Background() never fires, so a second daemon that did start would
  // block the test here.
  const Status second = daemon_->Start(Context::Background());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().Message(), "daemon already started");
}

TEST_F(DaemonStartTest, InvalidPeriodsFallBackToTheirDefaults) {
  // Zero and a negative number stand for the two kinds of invalid period; each gets a warning of
  // its own, the catalog setting first.
  settings_.CatalogCheckIntervalMinute = 0;
  settings_.IngestIntervalMinute = -5;
  run_step_ = 0s;
  Build();
  StartDaemon();
  const auto warnings = log_.log->WithMessage("invalid loop period; using the default");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0]["setting"], "CATALOG_CHECK_INTERVAL_MINUTE");
  EXPECT_EQ(warnings[1]["setting"], "INGEST_INTERVAL_MINUTE");

  AdvanceTo(start_time_ + 5min);
  EXPECT_EQ(CountMessage("[ticker] sending batch json files to api"), 1u) << "every 5 minutes";
  // A period of zero taken literally would have made the catalogs due long before minute 5.
  EXPECT_EQ(CountMessage("Catalog execution is due"), 0u);
  AdvanceTo(start_time_ + 29min);
  AdvanceTo(start_time_ + 30min);
  EXPECT_EQ(CountMessage("Catalog execution is due"), 1u) << "every 30 minutes";
}

}  // namespace
}  // namespace kelvarin::daemon::testing
