/*
 * Tests Executor in two ways. The fixture tests use a scripted runner that answers given SQL with
 * fixed text or errors, so they start no process and can count the calls made. The process tests
 * run the fake_osqueryi program to check limits, timeouts, cancellation and the child's
 * environment. Catalog tests go through RunCatalog, which turns the calls on the sink into a batch
 * that can be compared.
 */
#include "osquery/executor.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "osquery/query_guard.hpp"

#include "base/path.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "support/auto_clock.hpp"
#include "support/batch_recorder.hpp"
#include "support/identity_queries.hpp"
#include "support/memory_log.hpp"
#include "support/process_probe.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_runner.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::osquery {
namespace {

using testing::MakeTestLogger;
using testing::ScriptedRunner;

using kelvarin::testing::kOSVersionSQL;
using kelvarin::testing::kSystemInfoSQL;

// The catalog run into a recorder: its batch, nothing, or the error.
Result<std::optional<models::QueryResultBatch>> RunCatalog(const Executor& executor,
                                                           const Context& ctx,
                                                           const models::QueryCatalog& catalog) {
  // The recorder stands where the agent's sink would. Its batch stays empty when the catalog never
  // calls Begin, which differs from an error; on an error, whatever was recorded is dropped.
  testing::BatchRecorder recorder;
  if (Status ran = executor.ExecuteCatalog(ctx, catalog, recorder); !ran.ok()) return ran.error();
  return recorder.batch();
}

// QueryTimeout and Quarantine keep their defaults here, so no query is timed or skipped unless a
// test sets them on executor_.
class ExecutorTest : public ::testing::Test {
 protected:
  ExecutorTest() {
    // Every ExecuteCatalog asks the two identity queries first, so they are answered for all
    // tests. The extra key "x" checks that a column nobody asked for does no harm.
    runner_->Answer(kSystemInfoSQL,
                    std::string(R"([{"device_id":"uuid-1","device_name":"host-1","x":"y"}])"));
    runner_->Answer(
        kOSVersionSQL,
        std::string(R"([{"name":"Windows 11","version":"10.0","platform":"windows"}])"));
    executor_ = Executor{"C:\\osquery\\osqueryi.exe", test_log_.logger, runner_, nullptr};
  }

  // The query is allowed on whatever system the tests run on, so the OS filter lets it through
  // everywhere.
  models::QueryConfig Query(std::string sql, std::string name = "q") const {
    return models::QueryConfig{std::move(sql), std::move(name), {std::string(CurrentOS())}};
  }

  testing::TestLogger test_log_ = MakeTestLogger();
  // Shared with executor_, so answers a test adds after the constructor still reach the executor.
  std::shared_ptr<ScriptedRunner> runner_ = std::make_shared<ScriptedRunner>();
  Executor executor_;
};

TEST_F(ExecutorTest, QueryPassesToOSQueryUnchangedAndItsRowsBecomeData) {
  // The line break and tab must survive both in the child's argument and in SQLQuery: unlike a
  // catalog, ExecuteQuery does not normalize the recorded text.
  const std::string sql = "SELECT name,\n\tpid FROM processes";
  runner_->Answer(sql, std::string(R"([{"pid":"4","name":"System"}])"));
  const models::QueryResult result =
      executor_.ExecuteQuery(Context::Background(), Query(sql, "procs"));
  EXPECT_EQ(result.SQLQuery, sql);
  EXPECT_EQ(result.QueryName, "procs");
  EXPECT_EQ(result.Error, "");
  // The keys stand in another order than in the answer, which does not matter when JSON objects
  // are compared.
  EXPECT_EQ(result.Data, nlohmann::json::parse(R"([{"name":"System","pid":"4"}])"));
  const auto calls = runner_->Calls();
  // One call shows that a single query does not ask for the system info.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, "C:\\osquery\\osqueryi.exe");
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"--json", sql}));
}

TEST_F(ExecutorTest, InvalidUtf8InOneRowKeepsTheOthers) {
  const std::string sql = "SELECT name FROM users";
  // Neither 0xff nor 0xfe can occur in UTF-8, so each becomes its own U+FFFD, the bytes ef bf bd
  // expected below. The space after \xfe also ends the escape; a "b" right behind it would be read
  // as another hex digit.
  runner_->Answer(sql, std::string("[{\"name\":\"ok\"},{\"name\":\"bad\xff\xfe byte\"}]"));
  const models::QueryResult result = executor_.ExecuteQuery(Context::Background(), Query(sql));
  EXPECT_EQ(result.Error, "");
  EXPECT_EQ(result.Data, nlohmann::json::parse("[{\"name\":\"ok\"},"
                                               "{\"name\":\"bad\xef\xbf\xbd\xef\xbf\xbd byte\"}]"));
}

TEST_F(ExecutorTest, FailuresAreRecordedInTheResult) {
  // The answers cover a failed run, a run that prints nothing and one that prints no JSON. The
  // DELETE case needs none, as validation stops it first.
  runner_->Answer("SELECT 1", Error("exit status 1"));
  runner_->Answer("SELECT 2", std::string(""));
  runner_->Answer("SELECT 3", std::string("not json"));
  struct Case {
    const char* sql;
    const char* error_prefix;
    const char* log_message;
  };
  const Case cases[] = {
      {"DELETE FROM x", "only SELECT queries are allowed", "query validation failed"},
      {"SELECT 1", "exit status 1", "osquery execution failed"},
      {"SELECT 2", "[json.exception.parse_error", "failed to parse osquery JSON output"},
      {"SELECT 3", "[json.exception.parse_error", "failed to parse osquery JSON output"},
  };
  for (const Case& c : cases) {
    const models::QueryResult result = executor_.ExecuteQuery(Context::Background(), Query(c.sql));
    EXPECT_TRUE(result.Data.is_null()) << c.sql;
    // Only the start is compared, because nlohmann's messages go on with the position and details
    // of the error.
    EXPECT_TRUE(result.Error.starts_with(c.error_prefix)) << c.sql << ": " << result.Error;
    const auto records = test_log_.log->WithMessage(c.log_message);
    // The last two cases log the same message, so the newest record is the one that belongs to the
    // current case.
    ASSERT_FALSE(records.empty()) << c.log_message;
    EXPECT_EQ(records.back()["level"], "error");
    EXPECT_EQ(records.back()["error"], result.Error);
  }
  // Four cases but three calls: the DELETE is the one missing.
  EXPECT_EQ(runner_->Calls().size(), 3u) << "a rejected query never reaches osquery";
}

TEST_F(ExecutorTest, SystemInfoTakesTheFirstRows) {
  // Uses the two answers from the constructor: the device fields come from the first query, the
  // platform and OS from the second.
  auto identifier = executor_.GetSystemInfo(Context::Background());
  ASSERT_TRUE(identifier.ok());
  ASSERT_TRUE(identifier->has_value());
  EXPECT_EQ((*identifier)->DeviceID, "uuid-1");
  EXPECT_EQ((*identifier)->DeviceName, "host-1");
  EXPECT_EQ((*identifier)->Platform, "windows");
  EXPECT_EQ((*identifier)->OS.Name, "Windows 11");
  EXPECT_EQ((*identifier)->OS.Version, "10.0");
}

TEST_F(ExecutorTest, SystemInfoEdgeCases) {
  // A new answer for the same SQL takes the place of the constructor's. No OS row must still give
  // an identifier, with an empty Platform.
  runner_->Answer(kOSVersionSQL, std::string("[]"));
  auto without_os = executor_.GetSystemInfo(Context::Background());
  ASSERT_TRUE(without_os.ok() && without_os->has_value());
  EXPECT_EQ((*without_os)->DeviceID, "uuid-1");
  EXPECT_EQ((*without_os)->Platform, "");

  runner_->Answer(kSystemInfoSQL, std::string("[]"));
  // Counted just before the call, since the first case has already made two runs. Without a
  // system_info row exactly one more may follow.
  const auto calls_before = runner_->Calls().size();
  auto no_rows = executor_.GetSystemInfo(Context::Background());
  ASSERT_TRUE(no_rows.ok());
  EXPECT_FALSE(no_rows->has_value());
  EXPECT_EQ(runner_->Calls().size(), calls_before + 1) << "os_version is not asked for";

  // A number for device_id and no device_name must give an error, not a half-filled identifier.
  runner_->Answer(kSystemInfoSQL, std::string(R"([{"device_id":7}])"));
  EXPECT_FALSE(executor_.GetSystemInfo(Context::Background()).ok());

  runner_->Answer(kSystemInfoSQL, Error("exit status 2"));
  auto failed = executor_.GetSystemInfo(Context::Background());
  ASSERT_FALSE(failed.ok());
  // An ordinary exit is no kill, so RunFailure passes its text on without the "query " prefix.
  EXPECT_EQ(failed.error().Message(), "exit status 2");
}

TEST_F(ExecutorTest, CatalogRunsAllowedQueriesInOrderAndNormalizesTheirText) {
  // The answer is keyed by the text with its line break, while the result below shows the
  // normalized text. Together they prove that osquery gets the SQL as written.
  runner_->Answer("SELECT a\n\tFROM t", std::string(R"([{"a":"1"},{"a":"2"}])"));
  runner_->Answer("SELECT b FROM u", Error("exit status 1"));
  models::QueryCatalog catalog{"inventory", 60, "", {}};
  catalog.Queries.push_back(Query("SELECT a\n\tFROM t", "first"));
  // Stands between the two allowed queries, so the test also shows that the loop goes on after a
  // skip.
  catalog.Queries.push_back(models::QueryConfig{"SELECT skipped", "elsewhere", {"linux-only-os"}});
  catalog.Queries.push_back(Query("SELECT b FROM u", "second"));

  auto batch = RunCatalog(executor_, Context::Background(), catalog);
  ASSERT_TRUE(batch.ok());
  ASSERT_TRUE(batch->has_value());
  const models::QueryResultBatch& b = **batch;
  EXPECT_EQ(b.CatalogName, "inventory");
  ASSERT_TRUE(b.Identifier.has_value());
  EXPECT_EQ(b.Identifier->DeviceID, "uuid-1");
  // Two results for three queries: the one for another OS leaves no entry at all, while the failed
  // one has an entry with its error.
  ASSERT_EQ(b.Results.size(), 2u);
  EXPECT_EQ(b.Results[0].SQLQuery, "SELECT a FROM t");
  EXPECT_EQ(b.Results[0].QueryName, "first");
  EXPECT_EQ(b.Results[1].QueryName, "second");
  EXPECT_EQ(b.Results[1].Error, "exit status 1");
  EXPECT_EQ(b.CommandID, "");

  const auto skipped = test_log_.log->WithMessage("Skipping query - not allowed on current OS");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0]["query"], "elsewhere");
  EXPECT_EQ(skipped[0]["current_os"], std::string(CurrentOS()));
  const auto succeeded = test_log_.log->WithMessage("Query executed successfully");
  // The failed query logs no success, so there is one record; its count of 2 is the number of rows
  // in the first answer.
  ASSERT_EQ(succeeded.size(), 1u);
  EXPECT_EQ(succeeded[0]["records"], 2);
  const auto completed = test_log_.log->WithMessage("Catalog execution completed successfully");
  ASSERT_EQ(completed.size(), 1u);
  // The total counts the whole catalog, the skipped query included. The collected count takes in
  // the failed query but not the skipped one.
  EXPECT_EQ(completed[0]["total_queries"], 3);
  EXPECT_EQ(completed[0]["results_collected"], 2);
}

TEST_F(ExecutorTest, CatalogWithoutRunnableQueriesYieldsNoBatch) {
  // An empty OS list allows the query nowhere. The system info is still read, but Begin is never
  // called, so there is no batch and no completion message.
  models::QueryCatalog catalog{"linux-only", 0, "", {models::QueryConfig{"SELECT 1", "q", {}}}};
  auto batch = RunCatalog(executor_, Context::Background(), catalog);
  ASSERT_TRUE(batch.ok());
  EXPECT_FALSE(batch->has_value());
  EXPECT_TRUE(test_log_.log->WithMessage("Catalog execution completed successfully").empty());
}

TEST_F(ExecutorTest, CatalogFailsWhenSystemInfoFails) {
  runner_->Answer(kSystemInfoSQL, Error("exit status 1"));
  // The query could run here, so it is the failed system info alone that ends the catalog, before
  // the sink is touched.
  models::QueryCatalog catalog{"c", 0, "", {Query("SELECT 1")}};
  auto batch = RunCatalog(executor_, Context::Background(), catalog);
  ASSERT_FALSE(batch.ok());
  EXPECT_EQ(batch.error().Message(), "exit status 1");
  EXPECT_EQ(test_log_.log->WithMessage("failed getting system info").size(), 1u);
}

TEST_F(ExecutorTest, CatalogWithoutSystemInfoRowsHasNoIdentifier) {
  // No rows differs from a failed run: the catalog goes on and its batch carries no identifier.
  // What SELECT 1 returns does not matter here, as any failure would stay inside its result.
  runner_->Answer(kSystemInfoSQL, std::string("[]"));
  models::QueryCatalog catalog{"c", 0, "", {Query("SELECT 1")}};
  auto batch = RunCatalog(executor_, Context::Background(), catalog);
  ASSERT_TRUE(batch.ok() && batch->has_value());
  EXPECT_FALSE((*batch)->Identifier.has_value());
}

// The real child-process path, with the stand-in osquery: a cancelled context fails every query
// of the catalog, while the batch is still built.
// A query killed for a limit three times in a row is skipped for a day, and its result says
// why; a run that ends otherwise starts the count again.
TEST_F(ExecutorTest, AQueryKilledForItsLimitsThreeTimesInARowIsSkippedForADay) {
  // A clock the test can move lets the day of the skip pass at once and makes the time in the
  // message predictable.
  const auto clock = std::make_shared<testing::AutoAdvanceClock>();
  executor_.Clock = clock;
  executor_.Quarantine = std::make_shared<QueryQuarantine>();
  // The error kind, not the wording, is what makes RunFailure treat these as kills.
  const Error memory("exceeded its memory limit of 500 MB", platform::kErrMemoryLimit);
  const Error cpu("exceeded its CPU time limit of 120 s", platform::kErrCpuTimeLimit);
  const auto run = [&](const char* sql) {
    return executor_.ExecuteQuery(Context::Background(), Query(sql, "poison")).Error;
  };
  runner_->Answer("SELECT 1", memory);
  EXPECT_EQ(run("SELECT 1"), "query exceeded its memory limit of 500 MB");
  runner_->Answer("SELECT 1", cpu);
  EXPECT_EQ(run("SELECT 1"), "query exceeded its CPU time limit of 120 s");
  // Memory and CPU kills count alike, so the row stands at two before this plain failure clears
  // it. The three runs of the loop below then fill it again.
  runner_->Answer("SELECT 1", Error("exit status 1"));
  EXPECT_EQ(run("SELECT 1"), "exit status 1") << "not a kill: the count starts again";
  runner_->Answer("SELECT 1", memory);
  for (int i = 0; i < 3; ++i) run("SELECT 1");
  // Taken after the third kill, so one more start of osquery would show as a higher count.
  const std::size_t calls = runner_->Calls().size();
  // With a skip of one day, this time puts the third kill at 2026-01-02T03:04:05Z on the test's
  // clock.
  EXPECT_EQ(run("SELECT 1"),
            "query skipped until 2026-01-03T03:04:05Z: killed for its limits 3 times in a row");
  EXPECT_EQ(runner_->Calls().size(), calls) << "osquery is not even started";
  // Five kills have happened by now, yet there is one warning: only the kill that starts the skip
  // logs it.
  EXPECT_EQ(test_log_.log
                ->WithMessage("query killed for its limits 3 times in a row; skipping it for a day")
                .size(),
            1u);
  // The name is still "poison"; only the SQL part of the key differs, and its count starts at
  // nothing.
  runner_->Answer("SELECT 2", memory);
  EXPECT_EQ(run("SELECT 2"), "query exceeded its memory limit of 500 MB")
      << "another text is another query";

  // Moves the clock to or past the end of the skip. The answer is an empty array, which is valid
  // JSON and so leaves the error empty.
  clock->Advance(std::chrono::hours(24));
  runner_->Answer("SELECT 1", std::string("[]"));
  EXPECT_EQ(run("SELECT 1"), "") << "a day later it runs again";
}

// The stand-in osquery, really run and held to real limits: each of the three runaway queries is
// killed at its limit, with its whole process, and the catalog's other queries are in the batch.
TEST(ExecutorProcessTest, EachLimitKillsItsQueryAndTheCatalogGoesOn) {
  const testing::ScratchDir scratch;
  const std::string fixture = scratch.File("fixture.json");
  // The executor never reveals a child's process id, so each runaway writes its own to a file for
  // the check at the end.
  const auto pid_file = [&scratch](const std::string& name) { return scratch.File(name + ".pid"); };
  // nlohmann reads a brace list made only of pairs that begin with a string as an object and any
  // other list as an array, so the depth of the braces matters here.
  std::ofstream(PathFromUtf8(fixture)) << nlohmann::json{
      {"queries",
       {{"SELECT 'allocate'", {{"pid_to", pid_file("allocate")}, {"allocate", true}}},
        {"SELECT 'spin'", {{"pid_to", pid_file("spin")}, {"spin", true}}},
        {"SELECT 'sleep'", {{"pid_to", pid_file("sleep")}, {"hang", true}}},
        {"SELECT 'fine'",
         {{"rows", {{{"ok", "1"}}}}}}}}}.dump();
  testing::ScopedEnv env;
  // The child inherits this variable from the test process, and that is how the fixture reaches
  // it.
  env.Set("KELVARIN_FAKE_OSQUERY_FIXTURE", fixture);
  platform::ProcessLimits limits;
  // 96 * 1024 * 1024 bytes is what the message below calls 96 MB. The CPU limit of 2 s lies well
  // under the timeout of 6 s, so the spinning query should meet the CPU limit first, while the
  // sleeping one uses hardly any CPU and is left to the timeout.
  limits.memory_bytes = 96 * 1024 * 1024;
  limits.cpu_time = std::chrono::seconds(2);
  const auto log = MakeTestLogger();
  Executor executor{testing::BuiltProgram("fake_osqueryi"), log.logger,
                    std::make_shared<ExecCommandRunner>(limits), nullptr};
  // Each of the five queries gets its own 6 s; the catalog as a whole has no bound.
  executor.QueryTimeout = std::chrono::seconds(6);
  const auto query = [](const std::string& name) {
    return models::QueryConfig{"SELECT '" + name + "'", name, {std::string(CurrentOS())}};
  };
  // One "fine" follows a memory kill and the other a timeout, so both show that a kill leaves the
  // next run unharmed.
  const models::QueryCatalog catalog{
      "runaways",
      0,
      "",
      {query("allocate"), query("fine"), query("spin"), query("sleep"), query("fine")}};

  auto batch = RunCatalog(executor, Context::Background(), catalog);
  ASSERT_TRUE(batch.ok()) << batch.error().Message();
  ASSERT_TRUE(batch->has_value());
  const auto& results = (*batch)->Results;
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[0].Error, "query exceeded its memory limit of 96 MB");
  EXPECT_EQ(results[1].Data, nlohmann::json::parse(R"([{"ok":"1"}])"));
#ifdef _WIN32
  // Wine enforces no job limit and keeps no CPU time of a child: the spinning query is held by
  // the timeout there (on Windows, by the job's CPU time limit).
  EXPECT_TRUE(results[2].Error == "query exceeded its CPU time limit of 2 s" ||
              results[2].Error == "query timed out after 6 s")
      << results[2].Error;
#else
  EXPECT_EQ(results[2].Error, "query exceeded its CPU time limit of 2 s");
#endif
  EXPECT_EQ(results[3].Error, "query timed out after 6 s");
  EXPECT_EQ(results[4].Data, nlohmann::json::parse(R"([{"ok":"1"}])"));
  // There is no wait before this check, so a kill has to be complete by the time the runner
  // returns.
  for (const char* name : {"allocate", "spin", "sleep"}) {
    const Result<std::string> pid = platform::ReadWholeFile(pid_file(name));
    ASSERT_TRUE(pid.ok()) << name;
    EXPECT_FALSE(testing::ProcessIsAlive(std::stoul(*pid))) << name << " outlived its kill";
  }
}

TEST(ExecutorProcessTest, RealRunnerAgainstTheStandIn) {
  const auto log = MakeTestLogger();
  // A null runner selects ExecCommandRunner. No fixture is set here, so the device name and the
  // empty array below are what the program answers by itself.
  const Executor executor{testing::BuiltProgram("fake_osqueryi"), log.logger, nullptr, nullptr};
  models::QueryCatalog catalog{
      "c", 0, "", {models::QueryConfig{"SELECT 1", "q", {std::string(CurrentOS())}}}};
  auto batch = RunCatalog(executor, Context::Background(), catalog);
  ASSERT_TRUE(batch.ok()) << batch.error().Message();
  ASSERT_TRUE(batch->has_value());
  EXPECT_EQ((*batch)->Identifier->DeviceName, "fake-host");
  EXPECT_EQ((*batch)->Results.at(0).Data, nlohmann::json::array());

  const Context cancelled = Context::Background();
  cancelled.Cancel();
  // No timeout is set, so the run gets the caller's cancelled context itself. RunFailure then
  // leaves the error as it is instead of calling it a timeout.
  const models::QueryResult result = executor.ExecuteQuery(cancelled, catalog.Queries[0]);
  EXPECT_EQ(result.Error, "context canceled");
  EXPECT_TRUE(result.Data.is_null());
}

// osquery runs with the agent's environment, less the tokens it must never see.
TEST(ExecutorProcessTest, TheChildSeesNoSecret) {
  const testing::ScratchDir scratch;
  const std::string fixture = scratch.File("fixture.json");
  // The "default" entry answers SQL that has none of its own; here the rows are the child's
  // environment, one name and value each.
  std::ofstream(PathFromUtf8(fixture)) << R"({"default": {"environment": true}})";
  testing::ScopedEnv env;
  // The visible variable is the control: without it, a child that received no environment at all
  // would pass the checks below.
  env.Set("KELVARIN_FAKE_OSQUERY_FIXTURE", fixture)
      .Set("TOKEN", "device-secret")
      .Set("KELVARIN_TOKEN", "device-secret")
      .Set("ENROLL_TOKEN", "enroll-secret")
      .Set("KELVARIN_ENROLL_TOKEN", "enroll-secret")
      .Set("KELVARIN_TEST_VISIBLE", "shown");

  const auto log = MakeTestLogger();
  const Executor executor{testing::BuiltProgram("fake_osqueryi"), log.logger, nullptr, nullptr};
  const models::QueryResult result = executor.ExecuteQuery(
      Context::Background(), models::QueryConfig{"SELECT 1", "env", {std::string(CurrentOS())}});
  // A failed run has null Data, which would give the loop no rows to look at, so the test stops
  // here on an error.
  ASSERT_TRUE(result.Error.empty()) << result.Error;
  std::map<std::string, std::string> seen;
  for (const auto& row : result.Data) seen[row.at("name")] = row.at("value");
  EXPECT_EQ(seen["KELVARIN_TEST_VISIBLE"], "shown");
  for (const char* secret : {"TOKEN", "KELVARIN_TOKEN", "ENROLL_TOKEN", "KELVARIN_ENROLL_TOKEN"})
    EXPECT_FALSE(seen.contains(secret)) << secret;
  // The token values set above all contain "secret", so this also finds one that reached the child
  // under another name.
  for (const auto& [name, value] : seen) EXPECT_EQ(value.find("secret"), std::string::npos) << name;
}

}  // namespace
}  // namespace kelvarin::osquery
