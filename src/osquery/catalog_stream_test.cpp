// A catalog streamed into its result file gives the same bytes as the former path: every output
// parsed whole into its result, then the whole batch encoded at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "base/path.hpp"
#include "fileio/result_file.hpp"
#include "models/json_codec.hpp"
#include "osquery/executor.hpp"
#include "osquery/query_guard.hpp"
#include "platform/file.hpp"
#include "support/chunked_source.hpp"
#include "support/fake_clock.hpp"
#include "support/identity_queries.hpp"
#include "support/memory_log.hpp"
#include "support/reference_json.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::osquery {
namespace {

using kelvarin::testing::kOSVersionSQL;
using kelvarin::testing::kSystemInfoSQL;

// What osquery does for one query: print `output`, then end as `outcome` says, or be killed
// (the context cancelled) once the output is out.
struct Script {
  // Lets the fixtures write a script as a braced list: output alone for success, output and an
  // error for a failure, or output, nullopt and true for a killed query.
  Script(std::string printed, std::optional<Error> ends_with = std::nullopt, bool killed = false)
      : output(std::move(printed)), outcome(std::move(ends_with)), cancel_after_output(killed) {}
  std::string output;
  std::optional<Error> outcome;
  bool cancel_after_output = false;
};

// Hands the output over in small pieces, as a pipe would.
class PipeLikeRunner final : public CommandRunner {
 public:
  explicit PipeLikeRunner(std::map<std::string, Script> scripts) : scripts_(std::move(scripts)) {}

  Result<std::string> Run(const Context& ctx, const std::string& /*program*/,
                          const std::vector<std::string>& args) const override {
    // As with a real process, nothing is started under a context that is already cancelled.
    if (auto err = ctx.Err()) return *err;
    // The SQL is expected as the last argument, exactly as the query gives it and before
    // NormalizeSQL. `at` throws for SQL without a script, so an unexpected query cannot pass
    // unnoticed.
    const Script& script = scripts_.at(args.back());
    // A failed Run returns the error alone; the output printed before the failure is lost.
    if (Status ended = End(ctx, script); !ended.ok()) return ended.error();
    return script.output;
  }

  Status Stream(const Context& ctx, const std::string& /*program*/,
                const std::vector<std::string>& args,
                const OutputConsumer& consume) const override {
    if (auto err = ctx.Err()) return *err;
    const Script& script = scripts_.at(args.back());
    testing::ChunkedSource source(script.output, 4093);
    // The consumer gets the output before the outcome is known, so it may have written rows of a
    // query that then turns out to have failed.
    consume(source);
    return End(ctx, script);
  }

 private:
  // Being killed takes precedence over a scripted outcome. Cancel has to come before Err, which is
  // dereferenced without a check and holds an error only once the context is cancelled.
  static Status End(const Context& ctx, const Script& script) {
    if (script.cancel_after_output) {
      ctx.Cancel();
      return *ctx.Err();
    }
    if (script.outcome) return *script.outcome;
    return {};
  }

  std::map<std::string, Script> scripts_;
};

// Builds an array of `count` rows, each with a path of `text_size` x's followed by the row number:
// Rows(2, 3) has the paths xxx0 and xxx1. Spaces and line breaks, path ahead of name, and the
// angle brackets in name all differ from the encoded form, so copying the input through would not
// match.
std::string Rows(int count, std::size_t text_size) {
  std::string rows = "[\n";
  for (int i = 0; i < count; ++i) {
    rows += (i ? ",\n" : "") + std::string("  {\"path\": ") +
            testing::reference::Dump(std::string(text_size, 'x') + std::to_string(i)) +
            ", \"name\": \"n<" + std::to_string(i) + ">\"}";
  }
  return rows + "\n]\n";
}

// Writes the clock's raw tick count, with no zone or rounding, so timestamps one tick apart
// already differ.
std::string TimeText(models::TimePoint time) {
  return std::to_string(time.time_since_epoch().count());
}

// The queries are a vector rather than a map because the order of the results in the file is
// compared too.
struct Fixture {
  std::string name;
  std::vector<std::pair<models::QueryConfig, Script>> queries;
};

// Allows the query on whatever system runs the test, so it is not skipped there.
models::QueryConfig Query(std::string sql, std::string name) {
  return {std::move(sql), std::move(name), {std::string(CurrentOS())}};
}

// The large outputs put the trouble late: Rows(40, 100'000) is about 4 MB before its error, and
// the garbage follows thirty valid rows. A failed query has null data, so rows already streamed
// must not remain in the file. The numbers include the largest unsigned 64-bit value, which a
// signed integer cannot hold. The darwin query is skipped on other systems and prints an empty
// array on that one.
std::vector<Fixture> Fixtures() {
  const Error exit1("exit status 1");
  return {
      {"every kind of output",
       {{Query("SELECT 1", "empty"), {"[]\n"}},
        {Query("SELECT 2", "null"), {"null"}},
        {Query("SELECT\n\t3", "nested"), {R"([{"b":{"z":[1,{"y":2,"x":3}]},"a":[]}])"}},
        {Query("SELECT 4", "numbers"),
         {R"([{"i":-7,"u":18446744073709551615,"f":1.5,"g":3.0,"e":1e21}])"}},
        {Query("SELECT 5", "escapes"), {R"([{"<k>":"a&b \"q\" \\ \n \u0001 \u2028"}])"}},
        {Query("SELECT 6", "invalid utf-8"), {"[{\"a\":\"\xFF\xC3\",\"b\":\"\xE2\x82\"}]"}},
        {Query("SELECT 7", "long strings"), {Rows(3, 700'000)}},
        {models::QueryConfig{"SELECT 8", "elsewhere", {"darwin"}}, {"[]"}},
        {Query("DELETE FROM t", "refused"), {"[]"}},
        {Query("SELECT 9", "not json"), {"osquery> nope"}},
        {Query("SELECT 10", "nothing printed"), {""}}}},
      {"failing after partial output",
       {{Query("SELECT 1", "fails early"), {"[{\"a\":\"1\"},", exit1}},
        // Larger than the writer's buffer: its start is on disk before the failure shows.
        {Query("SELECT 2", "fails late"), {Rows(40, 100'000), exit1}},
        {Query("SELECT 3", "fine"), {"[{\"a\":\"1\"}]"}},
        {Query("SELECT 4", "bad json late"), {Rows(30, 100'000) + "garbage"}},
        {Query("SELECT 5", "fine again"), {"[]"}}}},
      {"cancelled query",
       {{Query("SELECT 1", "before"), {"[{\"a\":\"1\"}]"}},
        {Query("SELECT 2", "killed"), {Rows(20, 100'000), std::nullopt, true}},
        {Query("SELECT 3", "after"), {"[]"}}}},
  };
}

class CatalogStreamTest : public ::testing::Test {
 protected:
  Executor MakeExecutor(const Fixture& fixture) const {
    // The identity queries go through the same runner and need scripts as well, or the lookup
    // would throw.
    std::map<std::string, Script> scripts{
        {kSystemInfoSQL, {R"([{"device_id":"d-1","device_name":"host"}])"}},
        {kOSVersionSQL, {R"([{"name":"Windows","version":"10","platform":"windows"}])"}}};
    for (const auto& [query, script] : fixture.queries)
      scripts.insert_or_assign(query.Query, script);
    return Executor{"osqueryi", log_.logger, std::make_shared<PipeLikeRunner>(scripts), clock_};
  }

  static models::QueryCatalog CatalogOf(const Fixture& fixture) {
    models::QueryCatalog catalog{"inventory", 60, "", {}};
    for (const auto& entry : fixture.queries) catalog.Queries.push_back(entry.first);
    return catalog;
  }

  // The former path: each output held and parsed whole, the batch encoded at the end.
  static std::string FormerFile(const Executor& executor, const models::QueryCatalog& catalog,
                                const std::string& command_id) {
    // A context of its own, because a killed query cancels the one it runs under and the streamed
    // run must not affect this one.
    const Context ctx = Context::Background().WithCancel();
    models::QueryResultBatch batch;
    // Read before any query runs, while the context is still live; a killed query cancels it
    // later.
    batch.Identifier = *executor.GetSystemInfo(ctx).value();
    batch.CatalogName = catalog.CatalogName;
    batch.CommandID = command_id;
    for (const models::QueryConfig& query : catalog.Queries) {
      // A query for another system leaves no entry at all, not an empty one.
      if (!executor.IsQueryAllowedOnCurrentOS(query)) continue;
      models::QueryResult result = executor.ExecuteQuery(ctx, query);
      // The file carries the normalised SQL, not the text as configured. The query with a line
      // break and a tab in it makes the difference visible.
      result.SQLQuery = NormalizeSQL(query.Query);
      batch.Results.push_back(std::move(result));
    }
    // The result file ends with a newline, which ToJson does not write.
    return models::ToJson(batch, TimeText) + "\n";
  }

  testing::TestLogger log_ = testing::MakeTestLogger();
  // Shared by the executor and the writer's start time, so the test's times do not come from the
  // real clock.
  std::shared_ptr<testing::FakeClock> clock_ = std::make_shared<testing::FakeClock>();
  testing::ScratchDir out_;
};

TEST_F(CatalogStreamTest, TheResultFileMatchesTheFormerEncodingByteForByte) {
  for (const Fixture& fixture : Fixtures()) {
    // The empty ID must leave command_id out of the file, the other must add it.
    for (const std::string command_id : {"", "cmd-1"}) {
      SCOPED_TRACE(fixture.name + " / " + command_id);
      const Executor executor = MakeExecutor(fixture);
      const models::QueryCatalog catalog = CatalogOf(fixture);
      fileio::ResultFileWriter writer(out_.path(), *log_.logger, clock_->WallNow(), TimeText);
      const Context ctx = Context::Background().WithCancel();
      // Succeeds for every fixture, including the failing and cancelled ones: a query's failure
      // belongs in its result and does not fail the catalog.
      ASSERT_TRUE(executor.ExecuteCatalog(ctx, catalog, writer).ok());
      Result<std::string> path = writer.Finish(command_id);
      ASSERT_TRUE(path.ok()) << path.error().Message();

      const std::string streamed = platform::ReadWholeFile(*path).value();
      const std::string former = FormerFile(executor, catalog, command_id);
      // Must stop the test on a mismatch, because std::mismatch below is given no end for the
      // second string and relies on equal lengths.
      ASSERT_EQ(streamed.size(), former.size());
      // Compared as a bool so that a failure reports a byte position instead of printing megabytes
      // of text.
      EXPECT_TRUE(streamed == former)
          << "the first difference is at byte "
          << std::mismatch(streamed.begin(), streamed.end(), former.begin()).first -
                 streamed.begin();
      // The finished file has to go first, both for the check that nothing else remains and
      // because the next round uses the same directory.
      std::filesystem::remove(PathFromUtf8(*path));
      EXPECT_TRUE(std::filesystem::is_empty(PathFromUtf8(out_.path()))) << "no partial file left";
    }
  }
}

TEST_F(CatalogStreamTest, AWriterAbandonedBeforeFinishLeavesNothing) {
  const Fixture fixture = Fixtures().front();
  const Executor executor = MakeExecutor(fixture);
  {
    // The inner scope matters: the writer is destroyed at its end without Finish, and that is what
    // must remove the file.
    fileio::ResultFileWriter writer(out_.path(), *log_.logger, clock_->WallNow(), TimeText);
    ASSERT_TRUE(executor.ExecuteCatalog(Context::Background(), CatalogOf(fixture), writer).ok());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(PathFromUtf8(out_.path())))
      names.push_back(PathToUtf8(entry.path().filename()));
    // Checked while the writer is alive, since an empty directory afterwards would prove little if
    // no file had ever been created.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].ends_with(".json.partial")) << names[0];
  }
  EXPECT_TRUE(std::filesystem::is_empty(PathFromUtf8(out_.path())));
}

}  // namespace
}  // namespace kelvarin::osquery
