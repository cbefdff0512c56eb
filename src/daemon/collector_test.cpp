// Catalog execution and run-once against the fake backend, the real fetcher and ingestor, and
// the osquery executor on a scripted runner (or a fake executor where a failure must be chosen
// per catalog).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "base/path.hpp"
#include "daemon/harness_test.hpp"
#include "platform/file.hpp"

namespace kelvarin::daemon::testing {
namespace {

// Parses the body of each request to the ingest path. A body that isn't JSON makes parse throw,
// which fails the calling test.
std::vector<nlohmann::json> UploadedBatches(const kelvarin::testing::FakeBackend& backend) {
  std::vector<nlohmann::json> batches;
  for (const auto& request : backend.RequestsTo(paths::kIngest)) {
    batches.push_back(nlohmann::json::parse(request.body));
  }
  return batches;
}

// Keeps the order of the batches, so that tests can compare upload order as well as content. Each
// batch must have a catalog_name, as operator[] on a const object doesn't add a missing key.
std::vector<std::string> CatalogNames(const std::vector<nlohmann::json>& batches) {
  std::vector<std::string> names;
  for (const auto& batch : batches) names.push_back(batch["catalog_name"]);
  return names;
}

using RunOnceTest = DaemonHarness;  // the collection unit as the daemon wires it

// Follows a run from the catalog list to the deleted files. The two catalogs have different
// schedule values, 60 and 1440, yet one run must execute both.
TEST_F(RunOnceTest, RunsEveryCatalogUploadsEachFileAndDeletesIt) {
  ServeCatalogs({{"first", 60}, {"second", 24 * 60}});
  Build();
  ASSERT_TRUE(daemon_->RunOnce(Context::Background(), "").ok());

  const auto batches = UploadedBatches(*backend_);
  EXPECT_EQ(CatalogNames(batches), (std::vector<std::string>{"first", "second"}))
      << "schedules play no part";
  for (const auto& batch : batches) {
    // An empty command id is left out of the batch altogether, not written as an empty string.
    EXPECT_FALSE(batch.contains("command_id"));
    // Query times come from the injected clock, whose wall time starts on 2026-01-02.
    EXPECT_TRUE(batch["results"][0]["timestamp"].get<std::string>().starts_with("2026-01-02T"))
        << batch["results"][0]["timestamp"];
  }
  // Looks at the folder as a whole, so a partial file or a journal left behind would fail this
  // too, not just an undeleted result file.
  EXPECT_TRUE(std::filesystem::is_empty(PathFromUtf8(out_.path())));
  EXPECT_TRUE(daemon_->Collection().GetAndClearWrittenFiles().empty());
  for (const auto& call : script_->Calls())
    EXPECT_EQ(call.program, manager_->GetOSQueryBinaryPath());

  std::vector<std::string> steps;
  // Other messages are passed over, so the check fixes the order of these two without depending on
  // what is logged between them.
  for (const auto& record : log_.log->Records()) {
    const std::string message = record.value("message", "");
    if (message == "Running one-time collection of all queries" ||
        message == "Executing all query catalogs") {
      steps.push_back(message);
      EXPECT_EQ(record["level"], "info");
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"Running one-time collection of all queries",
                                             "Executing all query catalogs"}));
}

// A file written before the run waits in the registry and is uploaded by the run, ahead of the
// run's own files.
TEST_F(RunOnceTest, ACommandIdMarksItsBatchesAndEarlierFilesGoInTheSamePass) {
  ServeCatalogs({{"first", 60}, {"second", 60}});
  Build();
  models::QueryCatalog scheduled;
  scheduled.CatalogName = "scheduled";
  // Naming both systems lets the query run whether the tests are built for Windows or Linux.
  scheduled.Queries.push_back({"SELECT 1 AS one", "one", {"windows", "linux"}});
  ASSERT_TRUE(daemon_->Collection().ExecuteCatalog(Context::Background(), "", scheduled).ok());

  ASSERT_TRUE(daemon_->RunOnce(Context::Background(), "cmd-7").ok());
  const auto batches = UploadedBatches(*backend_);
  ASSERT_EQ(CatalogNames(batches), (std::vector<std::string>{"scheduled", "first", "second"}));
  // The id is written into a file when its catalog runs, so uploading an older file in the pass of
  // cmd-7 doesn't mark it with that id.
  EXPECT_FALSE(batches[0].contains("command_id"));
  EXPECT_EQ(batches[1]["command_id"], "cmd-7");
  EXPECT_EQ(batches[2]["command_id"], "cmd-7");
}

// A dry run goes through fetching, executing and writing, and parts from a normal run only at the
// upload.
TEST_F(RunOnceTest, DryRunWritesTheFilesKeepsThemAndSendsNothing) {
  ServeCatalogs({{"first", 60}, {"second", 60}});
  Build();
  daemon_->SetDryRun(true);
  ASSERT_TRUE(daemon_->RunOnce(Context::Background(), "").ok());

  EXPECT_TRUE(backend_->RequestsTo(paths::kIngest).empty());
  EXPECT_EQ(CountMessage("Running in dry-run mode - results will not be sent to the backend"), 1u);
  const auto skipped =
      log_.log->WithMessage("Dry-run mode: skipping ingestion, results written to files");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0]["level"], "info");
  EXPECT_EQ(skipped[0]["file_count"], 2);
  ASSERT_EQ(skipped[0]["files"].size(), 2u);
  for (const auto& file : skipped[0]["files"]) {
    EXPECT_TRUE(PathExists(file.get<std::string>())) << file;
    // Named for the injected clock's wall time (2026-01-02, in Unix nanoseconds).
    EXPECT_NE(file.get<std::string>().find("_176732"), std::string::npos) << file;
  }
  EXPECT_TRUE(daemon_->Collection().GetAndClearWrittenFiles().empty())
      << "taken out of the registry";
}

// Runs with and without dry-run, since the switch must win in both modes.
TEST_F(RunOnceTest, WithCollectionOffNothingRunsAndTheRegistryIsKept) {
  for (const bool dry_run : {false, true}) {
    SCOPED_TRACE(dry_run);
    Build();
    daemon_->SetDryRun(dry_run);
    daemon_->Collection().SetIngestEnabled(false);
    // The path needs no file behind it, as a skipped run never opens what the registry names.
    daemon_->Collection().AddWrittenFile("earlier.json");
    ASSERT_TRUE(daemon_->RunOnce(Context::Background(), "").ok());

    EXPECT_EQ(daemon_->Collection().GetAndClearWrittenFiles(),
              (std::vector<std::string>{"earlier.json"}));
    // No request for catalogs shows that the run returned before the fetch, not merely before the
    // upload.
    EXPECT_TRUE(backend_->RequestsTo(paths::kCatalogs).empty());
    EXPECT_TRUE(std::filesystem::is_empty(PathFromUtf8(out_.path())));
  }
  // The log is kept across both rounds, so the skip is counted twice. The dry-run line is written
  // before the switch is tested and therefore appears in the dry round alone.
  EXPECT_EQ(CountMessage("ingestion disabled; skipping run"), 2u);
  EXPECT_EQ(CountMessage("Running in dry-run mode - results will not be sent to the backend"), 1u);
}

TEST_F(RunOnceTest, UnobtainableCatalogsFailTheRunAndLeaveTheRegistryAlone) {
  // With a 503 and no earlier good list to fall back on, the fetch gives an error instead of
  // catalogs.
  backend_->SetAnswer(paths::kCatalogs, kelvarin::testing::Answer{.status = 503, .body = "busy"});
  Build();
  daemon_->Collection().AddWrittenFile("earlier.json");
  const Status ran = daemon_->RunOnce(Context::Background(), "");
  ASSERT_FALSE(ran.ok());

  const auto failed = log_.log->WithMessage("failed getting query catalogs");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["level"], "error");
  EXPECT_EQ(failed[0]["error"], ran.error().Message());
  // The run returns before it takes the registry, so the earlier path is still there for the next
  // ingestion.
  EXPECT_EQ(daemon_->Collection().GetAndClearWrittenFiles(),
            (std::vector<std::string>{"earlier.json"}));
  EXPECT_TRUE(backend_->RequestsTo(paths::kIngest).empty());
}

// A catalog whose queries are all for another system never begins a batch, so no file is created
// and the run still succeeds.
TEST_F(RunOnceTest, CatalogsForOtherSystemsWriteNothingAndSucceed) {
  ServeCatalogs({{"elsewhere", 60, {"darwin"}}});
  Build();
  ASSERT_TRUE(daemon_->RunOnce(Context::Background(), "").ok());
  EXPECT_TRUE(std::filesystem::is_empty(PathFromUtf8(out_.path())));
  EXPECT_TRUE(backend_->RequestsTo(paths::kIngest).empty());
  // Ingestion is called even with an empty list, and says so once.
  EXPECT_EQ(CountMessage("no batch files to ingest"), 1u);
}

TEST_F(RunOnceTest, UploadsCarryTheUserAgentSetLast) {
  struct Case {
    std::optional<std::string> set;
    std::string sent;
  };
  const Case cases[] = {{std::nullopt, "kelvarin-collector/v1"},
                        {"kelvarin-collector/1.2.3", "kelvarin-collector/1.2.3"}};
  for (const Case& c : cases) {
    Build();
    if (c.set) daemon_->SetUserAgent(*c.set);
    // The backend keeps the requests of earlier rounds, so uploads are counted from here: each
    // round must add exactly one, and back() is then the upload of this round.
    const std::size_t before = backend_->RequestsTo(paths::kIngest).size();
    ASSERT_TRUE(daemon_->RunOnce(Context::Background(), "").ok());
    const auto uploads = backend_->RequestsTo(paths::kIngest);
    ASSERT_EQ(uploads.size(), before + 1);
    EXPECT_EQ(uploads.back().HeaderValue("User-Agent"), c.sent);
  }
}

// Answers from a table: catalogs named in `failing` fail before writing anything, those in
// `failing_midway` after writing part of their batch, `empty` ones give no batch, the others a
// one-result batch.
class FakeExecutor final : public CatalogExecutor {
 public:
  // Fill these sets before the run starts: ExecuteCatalog reads them without taking the lock,
  // which covers ran_ alone.
  std::set<std::string> failing;
  std::set<std::string> failing_midway;
  std::set<std::string> stopped_midway;  // the service stops while these run
  std::set<std::string> empty;

  Status ExecuteCatalog(const Context& ctx, const models::QueryCatalog& catalog,
                        fileio::BatchSink& sink) const override {
    {
      // Recorded before any outcome is chosen, so Ran() also lists the catalogs that fail, give no
      // batch or are stopped. The lock is released before the sink is used.
      std::lock_guard lock(mutex_);
      ran_.push_back(catalog.CatalogName);
    }
    const Error broke("osquery broke on " + catalog.CatalogName);
    // Returns with the sink untouched, which the Collector sees as a file that was never begun.
    if (failing.contains(catalog.CatalogName)) return broke;
    if (empty.contains(catalog.CatalogName)) return {};
    // Each step runs only if the one before it succeeded, so the first sink error is the one
    // returned.
    Status written = sink.Begin(
        models::SystemIdentifier{"dev-1", "host-1", "linux", {"Linux", "6"}}, catalog.CatalogName);
    if (written.ok()) written = sink.BeginResult({"SELECT 1", "one", {}, nullptr, ""});
    // The value is written in two pieces, `[{"a":` and `"1"}]`, which together give `[{"a":"1"}]`.
    // Failing between them leaves a begun file with incomplete JSON.
    if (written.ok()) written = sink.WriteData("[{\"a\":");
    if (failing_midway.contains(catalog.CatalogName)) return broke;
    // As the real executor does: the rest of the queries read "context canceled".
    if (stopped_midway.contains(catalog.CatalogName)) ctx.Cancel();
    // Writing goes on after the cancellation and can end in success, so the caller has to notice
    // the stop from the context, not from the returned status.
    if (written.ok()) written = sink.WriteData("\"1\"}]");
    if (written.ok()) written = sink.EndResult("");
    return written;
  }
  Result<std::optional<models::SystemIdentifier>> GetSystemInfo(
      const Context& /*ctx*/) const override {
    // An empty optional in a successful result: the machine reported no identifier.
    return std::optional<models::SystemIdentifier>();
  }
  std::vector<std::string> Ran() const {
    std::lock_guard lock(mutex_);
    return ran_;
  }

 private:
  // Mutable because the interface's methods are const while the fake still has to record its
  // calls.
  mutable std::mutex mutex_;
  mutable std::vector<std::string> ran_;
};

// Puts the fake in the executor's place and keeps the remaining default seams. The fixture shares
// ownership of the fake, so a test can set it up before building and question it after the run.
class DaemonExecuteCatalogTest : public DaemonHarness {
 protected:
  Daemon& BuildWithFake() {
    Seams seams = DefaultSeams();
    seams.executor = executor_;
    return Build(std::move(seams));
  }

  // Has a name but no queries; the fake decides by name alone.
  static models::QueryCatalog Catalog(std::string name) {
    models::QueryCatalog catalog;
    catalog.CatalogName = std::move(name);
    return catalog;
  }

  std::shared_ptr<FakeExecutor> executor_ = std::make_shared<FakeExecutor>();
};

// Checks both forms: an empty id leaves the key out, and cmd-1 is written as given.
TEST_F(DaemonExecuteCatalogTest, TheCommandIdOfTheRunGoesIntoTheBatch) {
  struct Case {
    std::string command_id;
    std::optional<std::string> written;
  };
  const Case cases[] = {{"", std::nullopt}, {"cmd-1", "cmd-1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command_id);
    BuildWithFake();
    ASSERT_TRUE(daemon_->Collection()
                    .ExecuteCatalog(Context::Background(), c.command_id, Catalog("a"))
                    .ok());
    // Taking the list also empties the registry, and the single path in it is the file this round
    // wrote.
    const auto written = daemon_->Collection().GetAndClearWrittenFiles();
    ASSERT_EQ(written.size(), 1u);
    auto content = platform::ReadWholeFile(written[0]);
    ASSERT_TRUE(content.ok());
    const auto batch = nlohmann::json::parse(*content);
    EXPECT_EQ(batch["catalog_name"], "a");
    EXPECT_EQ(batch.contains("command_id"), c.written.has_value());
    EXPECT_EQ(batch.value("command_id", ""), c.written.value_or(""));
  }
}

// The fake fails before it begins a batch, so the Collector passes the error on without a log line
// of its own; logging at that stage is left to the executor.
TEST_F(DaemonExecuteCatalogTest, AnExecutorErrorIsReturnedUnchangedAndNothingIsRecorded) {
  executor_->failing = {"a"};
  BuildWithFake();
  const Status ran = daemon_->Collection().ExecuteCatalog(Context::Background(), "", Catalog("a"));
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error().Message(), "osquery broke on a");
  EXPECT_TRUE(daemon_->Collection().GetAndClearWrittenFiles().empty());
  EXPECT_EQ(CountMessage("Failed to write query results to file"), 0u);
}

// Here the batch was begun, so the error takes the route of a failed write: the caller gets the
// executor's own message, and the Collector logs it once.
TEST_F(DaemonExecuteCatalogTest, AnExecutorFailingMidwayLeavesNoFileAndIsLogged) {
  executor_->failing_midway = {"a"};
  BuildWithFake();
  const Status ran = daemon_->Collection().ExecuteCatalog(Context::Background(), "", Catalog("a"));
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error().Message(), "osquery broke on a");
  EXPECT_TRUE(daemon_->Collection().GetAndClearWrittenFiles().empty());
  EXPECT_TRUE(std::filesystem::is_empty(PathFromUtf8(out_.path()))) << "the partial file is gone";
  EXPECT_EQ(CountMessage("Failed to write query results to file"), 1u);
}

// Success without a begun batch is a normal end: no path reaches the registry.
TEST_F(DaemonExecuteCatalogTest, NoBatchIsASuccessThatWritesNothing) {
  executor_->empty = {"a"};
  BuildWithFake();
  ASSERT_TRUE(daemon_->Collection().ExecuteCatalog(Context::Background(), "", Catalog("a")).ok());
  EXPECT_TRUE(daemon_->Collection().GetAndClearWrittenFiles().empty());
  EXPECT_TRUE(std::filesystem::is_empty(PathFromUtf8(out_.path())));
}

// With b failing, a and c are still written, which gives two files. The failure shows up in the
// log only, as the returned status is ok.
TEST_F(DaemonExecuteCatalogTest, ExecuteAllQueriesGoesOnPastFailedCatalogsAndSucceeds) {
  ServeCatalogs({{"a", 60}, {"b", 60}, {"c", 60}});
  executor_->failing = {"b"};
  BuildWithFake();
  ASSERT_TRUE(daemon_->Collection().ExecuteAllQueries(Context::Background(), "").ok());
  EXPECT_EQ(executor_->Ran(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(daemon_->Collection().GetAndClearWrittenFiles().size(), 2u);
  const auto failed = log_.log->WithMessage("Failed to execute catalog");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["catalog"], "b");
  EXPECT_EQ(failed[0]["error"], "osquery broke on b");
  EXPECT_EQ(failed[0]["level"], "error");
}

TEST_F(DaemonExecuteCatalogTest, ACatalogAStopCutsShortIsNotWrittenAndNothingAfterItRuns) {
  ServeCatalogs({{"a", 60}, {"b", 60}, {"c", 60}});
  executor_->stopped_midway = {"b"};
  BuildWithFake();
  // A context of its own, because the fake cancels the one it is given while b runs.
  const Context stop = Context::Background().WithCancel();
  const Status ran = daemon_->Collection().ExecuteAllQueries(stop, "");
  ASSERT_FALSE(ran.ok());
  EXPECT_TRUE(Is(ran.error(), kErrCanceled)) << ran.error().Message();
  EXPECT_EQ(executor_->Ran(), (std::vector<std::string>{"a", "b"}));
  // The file of a was recorded before the stop and stays registered for a later upload.
  const auto written = daemon_->Collection().GetAndClearWrittenFiles();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(platform::ReadWholeFile(written[0]).value())["catalog_name"],
            "a");
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(PathFromUtf8(out_.path()))) {
    // Adds one for a matching extension and zero otherwise. Other entries, such as the upload
    // journal, are not counted, so the 1 expected below is the result file of a.
    files += entry.path().extension() == ".json" || entry.path().extension() == ".partial";
  }
  EXPECT_EQ(files, 1u) << "b left neither a file nor a partial one";
  EXPECT_EQ(CountMessage("Failed to execute catalog"), 0u) << "a stop is not a failure";
  EXPECT_EQ(CountMessage("catalog cut short by a stop; not written"), 1u);
}

// Covers the stop twice: in the dispatcher's direct answer, and in a poll, where the command must
// stay unreported.
TEST_F(DaemonExecuteCatalogTest, ASyncNowAStopCutsShortIsNeitherDoneNorReported) {
  ServeCatalogs({{"a", 60}});
  executor_->stopped_midway = {"a"};
  BuildWithFake();
  EXPECT_EQ(daemon_->Commands().Dispatch(Context::Background().WithCancel(), "s", "sync-now").Error,
            "cancelled by service stop");
  backend_->SetAnswer(
      paths::kCommandsPending,
      kelvarin::testing::Answer::Json(
          200, R"({"status":"ok","data":[{"command_id":"s2","type":"sync-now"}]})"));
  // Needs a new context, as the first was canceled by the dispatch above. The fake still stops
  // during a, so this poll is cut short as well.
  daemon_->PollCommands(Context::Background().WithCancel());
  std::size_t reports = 0;
  // Counts the requests whose path ends in /result, the ones that carry a command's outcome.
  for (const auto& request : backend_->Requests()) reports += request.path.ends_with("/result");
  EXPECT_EQ(reports, 0u) << "left pending for the backend to send again";
  const auto cut =
      log_.log->WithMessage("command cut short by the service stop; left to the next start");
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0]["command_id"], "s2");
}

// Failed catalogs don't fail the run even when none succeeds. The registry stays empty, so nothing
// is sent.
TEST_F(DaemonExecuteCatalogTest, AllCatalogsFailingStillSucceeds) {
  ServeCatalogs({{"a", 60}, {"b", 60}});
  executor_->failing = {"a", "b"};
  BuildWithFake();
  ASSERT_TRUE(daemon_->RunOnce(Context::Background(), "").ok());
  EXPECT_EQ(CountMessage("Failed to execute catalog"), 2u);
  EXPECT_TRUE(backend_->RequestsTo(paths::kIngest).empty());
}

// Asking while collection is off must not empty the registry. The last call shows that files
// handed out once are not handed out again.
TEST_F(RunOnceTest, IngestableFilesFollowTheCollectionSwitch) {
  Build();
  daemon_->Collection().AddWrittenFile("a.json");
  daemon_->Collection().AddWrittenFile("b.json");
  daemon_->Collection().SetIngestEnabled(false);
  EXPECT_TRUE(daemon_->Collection().IngestableFiles().empty());
  daemon_->Collection().SetIngestEnabled(true);
  EXPECT_EQ(daemon_->Collection().IngestableFiles(), (std::vector<std::string>{"a.json", "b.json"}))
      << "kept while off, handed out once back on";
  EXPECT_TRUE(daemon_->Collection().IngestableFiles().empty());
}

}  // namespace
}  // namespace kelvarin::daemon::testing
