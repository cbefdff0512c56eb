// The command channel of the daemon: what each command type does and answers, how one poll
// treats the answer, and when the loops run.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/path.hpp"
#include "daemon/harness_test.hpp"
#include "daemon/restart_record.hpp"
#include "footprint/footprint.hpp"
#include "selfupdate/update_record.hpp"

namespace kelvarin::daemon::testing {
namespace {

using kelvarin::testing::Answer;

// The star stands for the command id, so one SetAnswer covers the reports of every command and
// RequestsTo gathers them together; Reports cuts the id back out of each path.
constexpr char kResults[] = "/kelvarin-collector/agent/commands/*/result";

// Stands in for the real updater: it hands back whatever answer the test set last and remembers
// the restart flag of each call. The mutex lets the test change or read this state while a daemon
// thread is calling in.
class ScriptedUpdater final : public SelfUpdater {
 public:
  // Holds its thread until the context fires, so no scheduled check adds an update of its own to
  // what a test sees.
  void StartPeriodicCheck(const Context& ctx) override { ctx.Wait(); }
  // The answer is returned as a copy and stays in place, so repeated calls get the same one until
  // Answer replaces it. The untouched default is an UpdateResult that the dispatcher words as
  // "already on latest version".
  Result<UpdateResult> UpdateNow(const Context&, bool restart) override {
    std::lock_guard lock(mutex_);
    restart_flags_.push_back(restart);
    return next_;
  }
  void Answer(Result<UpdateResult> next) {
    std::lock_guard lock(mutex_);
    next_ = std::move(next);
  }
  std::vector<bool> RestartFlags() const {
    std::lock_guard lock(mutex_);
    return restart_flags_;
  }

 private:
  mutable std::mutex mutex_;
  Result<UpdateResult> next_ = UpdateResult{};
  std::vector<bool> restart_flags_;
};

// Builds daemons whose updater, restart and finalizer are recorded instead of carried out, and
// reads back what they reported. A test may build several daemons in turn: they share the backend,
// the clock, the log and the home directory, which is how a record left by one instance is found
// by the next.
class CommandTest : public DaemonHarness {
 protected:
  // The daemon's restart thread uses the records below: it goes first.
  void TearDown() override {
    DaemonHarness::TearDown();
    // Members of this class are destroyed before those of its base. Leaving the daemon to the
    // base's destructor would let its restart thread lock a mutex and fill a vector that are
    // already gone.
    daemon_.reset();
  }

  // With finalizer_works false, the seam stays as DefaultSeams left it, and an uninstall then
  // fails with "no uninstall finalizer was configured".
  Daemon& BuildWithSeams(bool finalizer_works) {
    Seams seams = DefaultSeams();
    seams.updater = updater_;
    seams.restart_service = [this](const std::string& name) {
      // This runs on the daemon's restart thread while the test thread waits, so the list and the
      // answer are touched under the mutex. The name is stored before the notification, so that
      // the woken waiter finds the list filled.
      std::lock_guard lock(mutex_);
      restarts_.push_back(name);
      restarted_.notify_all();
      return restart_answer_;
    };
    if (finalizer_works) {
      seams.spawn_finalizer = [this](const std::string& command_id, const std::string& device) {
        std::lock_guard lock(mutex_);
        // Command and device are joined with a slash, so an unknown device leaves an entry such as
        // "c5/".
        finalizers_.push_back(command_id + "/" + device);
        return Status{};
      };
    }
    return Build(std::move(seams));
  }

  std::vector<std::string> Restarts() {
    std::lock_guard lock(mutex_);
    return restarts_;
  }
  // Only a guard against hanging: the restart runs once its fake pause has passed.
  bool WaitForRestart() {
    std::unique_lock lock(mutex_);
    // The predicate also covers a restart that came before the wait began. Because it only asks
    // whether the list is non-empty, a test that expects a second restart must clear restarts_
    // first, or the wait returns at once on the old entry. The 30 seconds are real time, not the
    // fake clock's.
    return restarted_.wait_for(lock, 30s, [this] { return !restarts_.empty(); });
  }
  std::vector<std::string> Finalizers() {
    std::lock_guard lock(mutex_);
    return finalizers_;
  }

  // The commands answer of one poll.
  void ServeCommands(const std::string& data, const std::string& extra = "") {
    // Both arguments are pasted into the JSON as they are: data is a comma-separated run of
    // objects without the brackets, and extra must end in its own comma because "data" follows it.
    // An empty data gives an empty list, which is how a test takes its commands away again.
    backend_->SetAnswer(
        paths::kCommandsPending,
        Answer::Json(200, R"({"status":"ok",)" + extra + R"("data":[)" + data + "]}"));
  }

  // The bodies reported, by command id, in order.
  std::vector<std::pair<std::string, std::string>> Reports() const {
    // Requests are counted as they were sent, whatever the backend answered, so a report refused
    // with 502 appears here too.
    std::vector<std::pair<std::string, std::string>> reports;
    for (const auto& request : backend_->RequestsTo(kResults)) {
      const std::string prefix = "/kelvarin-collector/agent/commands/";
      // What remains between prefix and suffix is the id: for ".../commands/r/result" the path has
      // 43 characters, the prefix 35 and the suffix 7, which leaves the single character "r".
      const std::string id = request.path.substr(
          prefix.size(), request.path.size() - prefix.size() - std::string("/result").size());
      reports.emplace_back(id, request.body);
    }
    return reports;
  }

  std::shared_ptr<ScriptedUpdater> updater_ = std::make_shared<ScriptedUpdater>();
  std::mutex mutex_;
  std::condition_variable restarted_;
  std::vector<std::string> restarts_;
  Status restart_answer_;  // what the restart seam answers
  std::vector<std::string> finalizers_;
};

// Joins the three fields with bars so that one comparison checks them all. An empty field leaves
// two bars together: "failed||ingestion is disabled" also states that there is no result text.
std::string Outcome(const models::CommandResult& result) {
  return result.Status + "|" + result.Result + "|" + result.Error;
}

// One daemon takes the commands in this order; each row shows what the previous rows changed.
TEST_F(CommandTest, EachTypeAnswersAsItsRowSays) {
  struct Row {
    std::string type;
    std::optional<Result<UpdateResult>> update;  // the updater's answer from this row on
    std::string outcome;
  };
  // The order matters. The uninstall turns ingestion off, which is why the same sync-now that
  // succeeds in the second row fails in the eighth. The first and last rows show that types are
  // matched by case: "Restart" is unknown, "restart" is scheduled.
  const std::vector<Row> rows = {
      {"Restart", std::nullopt, "failed||unsupported command type: Restart"},
      {"sync-now", std::nullopt, "done|sync completed|"},
      {"agent-update", std::nullopt, "done|already on latest version|"},
      {"agent-update", Error("release source down"), "failed||release source down"},
      {"agent-update", UpdateResult{true, "2.0.0"},
       "in_progress|agent update to 2.0.0 applied, restarting|"},
      {"uninstall", std::nullopt, "in_progress|collection halted; finalizer launched|"},
      {"uninstall", std::nullopt, "in_progress|uninstall already in progress|"},
      {"sync-now", std::nullopt, "failed||ingestion is disabled"},
      {"restart", std::nullopt, "in_progress|restart scheduled|"},
  };
  Daemon& daemon = BuildWithSeams(/*finalizer_works=*/true);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].type + " at row " + std::to_string(i));
    // A row without an answer keeps the one set earlier. The id is "c" plus the row's index,
    // counted from zero, so the first sync-now is c1 and the first uninstall c5.
    if (rows[i].update) updater_->Answer(*rows[i].update);
    EXPECT_EQ(Outcome(daemon.Commands().Dispatch(Context::Background(), "c" + std::to_string(i),
                                                 rows[i].type)),
              rows[i].outcome);
  }
  // One flag for each of the three agent-update rows, the failed one included.
  EXPECT_EQ(updater_->RestartFlags(), (std::vector<bool>{false, false, false}))
      << "the update itself never restarts";
  EXPECT_EQ(Finalizers(), (std::vector<std::string>{"c5/"})) << "launched once";
  EXPECT_FALSE(daemon.Collection().IngestEnabled());
  // Only c1 uploads: the later sync-now is turned down before anything is sent.
  const auto sync_uploads = backend_->RequestsTo(paths::kIngest);
  ASSERT_EQ(sync_uploads.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sync_uploads[0].body)["command_id"], "c1");
}

TEST_F(CommandTest, AFailedFinalizerLaunchLeavesCollectionOffAndAllowsAnotherTry) {
  Daemon& daemon = BuildWithSeams(/*finalizer_works=*/false);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(Outcome(daemon.Commands().Dispatch(Context::Background(), "u", "uninstall")),
              "failed||spawn-finalizer: no uninstall finalizer was configured");
    // The failed launch must clear the uninstalling state, or the second attempt would be answered
    // "uninstall already in progress" instead of trying the launch again. Ingestion stays off all
    // the same.
    EXPECT_FALSE(daemon.Commands().Uninstalling());
    EXPECT_FALSE(daemon.Collection().IngestEnabled());
  }
}

TEST_F(CommandTest, TheRestartComesAfterItsPauseOnItsOwnThread) {
  BuildWithSeams(true);
  daemon_->Commands().Dispatch(stop_, "r", "restart");
  daemon_->Commands().Dispatch(stop_, "r2", "restart");
  // The restart thread must already be asleep before the clock moves. Otherwise the advance could
  // pass before the pause began, and the pause would then be measured from the later time.
  clock_->WaitForSleepers(1);
  clock_->Advance(kRestartPause - 1ms);
  // One millisecond short of the pause the thread must still be sleeping, so the empty list below
  // is not just a thread that has yet to run.
  clock_->WaitForSleepers(1);
  EXPECT_TRUE(Restarts().empty());
  clock_->Advance(1ms);
  ASSERT_TRUE(WaitForRestart());
  daemon_.reset();  // joins the restart thread
  EXPECT_EQ(Restarts(), (std::vector<std::string>{"kelvarin-collector"}))
      << "one restart for two orders while one was pending";
}

// The restart's outcome reaches the backend: the next instance reports it done, or failed with
// the reason whoever found the restart impossible recorded; a report that does not get through is
// tried again at the next poll.
TEST_F(CommandTest, ARestartsOutcomeIsReportedOnceSettled) {
  struct Case {
    std::string name;
    Status restart_answer;       // the daemon's own restart (its helper starting)
    std::string helper_failure;  // what the helper records afterwards
    bool first_report_fails;
    std::string report;
  };
  const Case cases[] = {
      {"restarted", {}, "", false, R"({"status":"done","result":"service restarted"})"},
      {"the helper found the service would not come back",
       {},
       "restart failed: timed out",
       false,
       R"({"status":"failed","error":"restart failed: timed out"})"},
      {"the report waits for the backend",
       {},
       "",
       true,
       R"({"status":"done","result":"service restarted"})"},
      {"the helper could not start", Error("start helper: access denied"), "", false,
       R"({"status":"failed","error":"start helper: access denied"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Clearing the list makes WaitForRestart wait for this case's restart rather than return on
      // the one before.
      const std::lock_guard lock(mutex_);
      restarts_.clear();
      restart_answer_ = c.restart_answer;
    }
    BuildWithSeams(true);
    ServeCommands(R"({"command_id":"r","type":"restart"})");
    daemon_->PollCommands(Context::Background());
    clock_->WaitForSleepers(1);
    clock_->Advance(kRestartPause);
    ASSERT_TRUE(WaitForRestart());
    // The order is taken away, so that the later polls, including those of the next instance, do
    // not schedule another restart.
    ServeCommands("");
    // Taken after the poll that answered "restart scheduled", so that the slice below holds only
    // what was reported about the outcome.
    const std::size_t before = Reports().size();
    // A second RestartRecord over the same home directory plays the helper process, which shares
    // nothing with the daemon but the file.
    service::InstallLayout layout;
    layout.home = home_.path();
    RestartRecord record(
        std::make_shared<footprint::Footprint>(layout, footprint::SystemFileSystem(), log_.logger));
    if (!c.restart_answer.ok()) {
      // The restart thread keeps the failure, then logs it, just after the seam answered.
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      // The seam wakes the test before the daemon has recorded the failure. Polling at once could
      // find no failure yet and report nothing, so the log line written after the record is
      // awaited in real time.
      while (CountMessage("Failed to restart service") == 0 &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
      }
    }
    if (!c.helper_failure.empty()) {
      ASSERT_TRUE(record.NoteFailure(c.helper_failure).ok());
    }
    // The same process reports only what it found impossible itself. A failure noted by the helper
    // waits for the next instance, so just the last case adds a report here.
    daemon_->PollCommands(Context::Background());
    EXPECT_EQ(Reports().size(), before + (c.restart_answer.ok() ? 0u : 1u))
        << "only the next instance reports a restart nobody found impossible";

    BuildWithSeams(true);  // the restarted instance
    if (c.first_report_fails) backend_->SetAnswer(kResults, Answer::Json(502, "{}"));
    daemon_->PollCommands(Context::Background());
    if (c.first_report_fails) {
      backend_->SetAnswer(kResults, Answer::Json(200, "{}"));
      daemon_->PollCommands(Context::Background());
    }
    // One poll more than needed: it would add another report if the record had outlived the
    // accepted one.
    daemon_->PollCommands(Context::Background());
    const auto reports = Reports();
    const auto answered = std::vector<std::pair<std::string, std::string>>(
        reports.begin() + static_cast<std::ptrdiff_t>(before), reports.end());
    ASSERT_FALSE(answered.empty());
    EXPECT_EQ(answered.back(), (std::pair<std::string, std::string>{"r", c.report}));
    // The refused report counts as well: the 502 attempt and the accepted one make two.
    EXPECT_EQ(answered.size(), c.first_report_fails ? 2u : 1u) << "reported once it got through";
    // The record file goes once the backend has accepted the outcome; if it stayed, each later
    // instance would report the same restart again.
    EXPECT_FALSE(
        std::filesystem::exists(PathFromUtf8(home_.File(std::string(kRestartRecordName)))));
  }
}

// An update that the restart's verifier rolled back reaches the backend from the daemon that runs
// afterwards: as the failure of the agent-update command that ordered it, or in the shipped logs
// when the schedule did.
TEST_F(CommandTest, ARolledBackUpdateIsReportedAsTheOutcomeOfItsCommand) {
  service::InstallLayout layout;
  layout.home = home_.path();
  selfupdate::UpdateRecord record(
      std::make_shared<footprint::Footprint>(layout, footprint::SystemFileSystem(), log_.logger));
  const std::filesystem::path record_path = PathFromUtf8(home_.File("update_pending.json"));
  const std::string why = "update to 2.0.0 rolled back: the service stopped";
  // As the updater leaves it once 2.0.0 is in place.
  const selfupdate::PendingUpdate applied{
      "1.2.3", "2.0.0", "/x/kelvarin-collector", "/x/kelvarin-collector.bak", "", ""};
  ASSERT_TRUE(record.Write(applied).ok());
  updater_->Answer(UpdateResult{true, "2.0.0"});
  BuildWithSeams(true);
  // The dispatcher adds the command's id to the record already on disk, so the daemon that runs
  // after the restart knows whose outcome to report. Calling Dispatch directly sends no report,
  // which keeps the count below at one.
  daemon_->Commands().Dispatch(Context::Background(), "u1", "agent-update");
  ASSERT_TRUE(record.Read().ok());
  selfupdate::PendingUpdate failed = **record.Read();
  EXPECT_EQ(failed.command_id, "u1");
  daemon_->PollCommands(Context::Background());
  EXPECT_TRUE(std::filesystem::exists(record_path)) << "an update still to be proved is left alone";

  // A failure text is what marks the update as settled; the same record without one was left alone
  // by the poll above.
  failed.failure = why;
  ASSERT_TRUE(record.Write(failed).ok());
  BuildWithSeams(true);  // the instance the verifier started again
  daemon_->PollCommands(Context::Background());
  daemon_->PollCommands(Context::Background());
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u) << "reported once";
  EXPECT_EQ(reports[0], (std::pair<std::string, std::string>{
                            "u1", R"({"status":"failed","error":")" + why + R"("})"}));
  EXPECT_FALSE(std::filesystem::exists(record_path));

  // Without a command id there is nobody to answer, so the number of reports stays at one and only
  // the log tells of the rollback.
  failed.command_id.clear();  // the schedule's update
  ASSERT_TRUE(record.Write(failed).ok());
  BuildWithSeams(true);
  daemon_->PollCommands(Context::Background());
  EXPECT_EQ(Reports().size(), 1u);
  const auto logged = log_.log->WithMessage("update rolled back");
  // The rollback ordered by u1 was logged too; the schedule's is the second entry.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1]["error"], why);
  EXPECT_EQ(logged[1]["level"], "error");
  EXPECT_FALSE(std::filesystem::exists(record_path));
}

TEST_F(CommandTest, AStoppingDaemonAbandonsAPendingRestart) {
  BuildWithSeams(true);
  daemon_->Commands().Dispatch(Context::Background(), "r", "restart");
  // Makes sure that the restart is in its pause when the daemon goes. The fake clock never moves
  // here, so the destructor has to interrupt the pause; waiting it out would hang.
  clock_->WaitForSleepers(1);
  daemon_.reset();
  EXPECT_TRUE(Restarts().empty());
}

TEST_F(CommandTest, ThePollAppliesTheIngestionSwitchFirstAndStopsAtARestart) {
  struct Case {
    const char* name;
    std::string extra;
    std::string commands;
    std::vector<std::pair<std::string, std::string>> reports;
  };
  // The first row needs the switch applied before dispatch: in the other order sync-now would
  // still be done. In the second row s gets no report at all, not even a failure, since it stays
  // pending for the restarted agent.
  const Case cases[] = {
      {"ingestion off before sync-now",
       R"("ingest_enabled":false,)",
       R"({"command_id":"s","type":"sync-now"})",
       {{"s", R"({"status":"failed","error":"ingestion is disabled"})"}}},
      {"restart defers the rest",
       "",
       R"({"command_id":"r","type":"restart"},{"command_id":"s","type":"sync-now"})",
       {{"r", R"({"status":"in_progress","result":"restart scheduled"})"}}},
      {"an update goes on with the next command",
       "",
       R"({"command_id":"u","type":"agent-update"},{"command_id":"s","type":"sync-now"})",
       {{"u", R"({"status":"in_progress","result":"agent update to 3.1.0 applied, restarting"})"},
        {"s", R"({"status":"done","result":"sync completed"})"}}},
  };
  updater_->Answer(UpdateResult{true, "3.1.0"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh daemon, collecting; not the instance a restart of the row before started.
    std::filesystem::remove(PathFromUtf8(home_.File(std::string(kRestartRecordName))));
    BuildWithSeams(true);
    // The backend keeps the requests of earlier rows, so each row compares only what was added
    // after this count.
    const std::size_t earlier = Reports().size();
    ServeCommands(c.commands, c.extra);
    daemon_->PollCommands(Context::Background());
    const auto reports = Reports();
    EXPECT_EQ(
        decltype(c.reports)(reports.begin() + static_cast<std::ptrdiff_t>(earlier), reports.end()),
        c.reports);
  }
  // One entry for three polls: the two answers without "ingest_enabled" leave the switch alone.
  const auto switched = log_.log->WithMessage("Applied ingestion desired state");
  ASSERT_EQ(switched.size(), 1u);
  EXPECT_EQ(switched[0]["ingest_enabled"], false);
  EXPECT_EQ(CountMessage("restart scheduled; deferring remaining commands until after restart"),
            1u);
}

TEST_F(CommandTest, FailedFetchesAndReportsAreLoggedAndNotRetried) {
  BuildWithSeams(true);
  backend_->SetAnswer(paths::kCommandsPending, Answer::Json(500, "{}"));
  daemon_->PollCommands(Context::Background());
  EXPECT_EQ(log_.log->WithMessage("Failed to fetch commands").at(0)["error"],
            "fetch commands: unexpected status 500");

  ServeCommands(R"({"command_id":"x","type":"nope"})");
  backend_->SetAnswer(kResults, Answer::Json(502, "{}"));
  daemon_->PollCommands(Context::Background());
  const auto failed = log_.log->WithMessage("command execution complete");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["level"], "error");
  EXPECT_EQ(failed[0]["error"], "unsupported command type: nope");
  const auto unreported = log_.log->WithMessage("Failed to report command result");
  ASSERT_EQ(unreported.size(), 1u);
  EXPECT_EQ(unreported[0]["command_id"], "x");
  // Exactly one request: the refused report of an ordinary command is dropped, unlike a restart's
  // outcome, which is kept in a record and tried again.
  EXPECT_EQ(Reports().size(), 1u);
}

// The loops' tickers start on their own threads: osquery calls that take no fake time keep
// every start at the same instant.
class DaemonLoopTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    run_step_ = 0s;
  }
};

TEST_F(DaemonLoopTest, TheFirstPollComesOnePeriodAfterTheStart) {
  settings_.CommandPollIntervalSeconds = 90;
  BuildWithSeams(true);
  // The loop is registered before the start and brings one more sleeping ticker, which StartDaemon
  // is told to expect through extra_sleepers.
  daemon_->AddBackgroundTask({"command poller", TaskStage::kDevice,
                              [this](const Context& ctx) { daemon_->CommandLoop(ctx); }});
  ServeCommands(R"({"command_id":"s","type":"sync-now"})", R"("ingest_enabled":true,)");
  StartDaemon(/*extra_sleepers=*/1);
  // With a period of 90 seconds there is nothing at 89, the first poll at 90 and the second at
  // 180.
  AdvanceTo(start_time_ + 89s);
  EXPECT_TRUE(backend_->RequestsTo(paths::kCommandsPending).empty());
  AdvanceTo(start_time_ + 90s);
  EXPECT_EQ(backend_->RequestsTo(paths::kCommandsPending).size(), 1u);
  EXPECT_EQ(Reports().size(), 1u);
  AdvanceTo(start_time_ + 180s);
  EXPECT_EQ(backend_->RequestsTo(paths::kCommandsPending).size(), 2u);
  StopDaemon();
  EXPECT_EQ(log_.log->WithMessage("Starting command poller").at(0)["interval_seconds"], 90);
  EXPECT_EQ(CountMessage("Command poller shutting down"), 1u);
}

TEST_F(DaemonLoopTest, AReloadKeepsThePeriodOfTheRunningReloaderAndCallsTheHook) {
  settings_.ConfigReloadIntervalMinute = 20;
  settings_.CatalogCheckIntervalMinute = 60 * 24;  // out of the way
  // The fetched configuration asks for 5 minutes while the reloader started with 20. Had the
  // running loop taken it over, a second fetch would show at minute 25.
  backend_->SetAnswer(paths::kConfigs, Answer::Json(200, R"({"CONFIG_RELOAD_INTERVAL_MINUTE":5})"));
  BuildWithSeams(true);
  // Atomic because the hook runs on a daemon thread while the test reads the count.
  std::atomic<int> hooks{0};
  daemon_->SetOnConfigReload([&hooks] { ++hooks; });
  StartDaemon();
  AdvanceTo(start_time_ + 20min);
  EXPECT_EQ(backend_->RequestsTo(paths::kConfigs).size(), 1u);
  EXPECT_EQ(hooks.load(), 1);
  AdvanceTo(start_time_ + 25min);
  EXPECT_EQ(backend_->RequestsTo(paths::kConfigs).size(), 1u) << "still every 20 minutes";
  AdvanceTo(start_time_ + 40min);
  EXPECT_EQ(backend_->RequestsTo(paths::kConfigs).size(), 2u);

  backend_->SetAnswer(paths::kConfigs, Answer::Json(503, "{}"));
  AdvanceTo(start_time_ + 60min);
  // The count is still that of the two good fetches, at minutes 20 and 40; the third, at minute
  // 60, got the 503.
  EXPECT_EQ(hooks.load(), 2) << "no hook after a failed fetch";
  EXPECT_EQ(CountMessage("Failed to fetch remote config"), 1u);
  EXPECT_EQ(log_.log->WithMessage("Starting config reloader").at(0)["interval_minute"], 20);
}

void Touch(const std::string& path, Clock::WallTime modified) {
  std::ofstream(PathFromUtf8(path)) << "{}";
  // The time is set after writing, since writing stamps the file with the real present. The file
  // system's clock may count from another epoch than the system clock, hence the conversion.
  std::filesystem::last_write_time(
      PathFromUtf8(path),
      std::chrono::file_clock::from_sys(
          std::chrono::time_point_cast<std::chrono::system_clock::duration>(modified)));
}

TEST_F(DaemonLoopTest, TheCleanupRemovesFailedFilesOlderThanTheLimit) {
  settings_.CatalogCheckIntervalMinute = 60 * 24;
  BuildWithSeams(true);
  // Ages are set relative to the first sweep, six hours in. At that time the files are 7, 5 and 30
  // hours old; at the second sweep the young one has reached 11 hours and goes too, while the
  // oldest stays because its name lacks the failed suffix.
  const Clock::WallTime first_cleanup = clock_->WallNow() + 6h;
  const std::string old_file = out_.File("x.json_failed");
  const std::string young_file = out_.File("y.json_failed");
  const std::string pending = out_.File("z.json");
  Touch(old_file, first_cleanup - 7h);
  Touch(young_file, first_cleanup - 5h);
  Touch(pending, first_cleanup - 30h);
  StartDaemon();
  AdvanceTo(start_time_ + 6h);
  EXPECT_FALSE(PathExists(old_file));
  EXPECT_TRUE(PathExists(young_file)) << "five hours old";
  EXPECT_EQ(log_.log->WithMessage("Cleaned up old failed files").at(0)["removed_count"], 1);
  AdvanceTo(start_time_ + 12h);
  EXPECT_FALSE(PathExists(young_file));
  EXPECT_TRUE(PathExists(pending)) << "only failed files are swept";
}

}  // namespace
}  // namespace kelvarin::daemon::testing
