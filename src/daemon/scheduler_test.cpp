// The scheduler asserted tick by tick on the fake clock. Every osquery call takes one second of
// fake time, so a catalog run ends a few seconds after its tick, as real runs do.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <set>

#include "base/path.hpp"
#include "daemon/harness_test.hpp"
#include "daemon/scheduler.hpp"
#include "footprint/file_system.hpp"
#include "footprint/footprint.hpp"

namespace kelvarin::daemon::testing {
namespace {

constexpr char kDue[] = "Catalog execution is due";
constexpr int kTicks = 7;

struct TickCase {
  const char* what;
  std::int64_t interval_minutes;
  std::set<int> failing_ticks;  // ticks at which osquery fails
  std::vector<int> due_ticks;   // ticks at which the catalog is run (or tried)
};

std::ostream& operator<<(std::ostream& out, const TickCase& c) { return out << c.what; }

class DaemonSchedulerTicksTest : public DaemonHarness,
                                 public ::testing::WithParamInterface<TickCase> {};

TEST_P(DaemonSchedulerTicksTest, RunsTheCatalogAtTheExpectedTicks) {
  const TickCase& c = GetParam();
  ServeCatalogs({{"inventory", c.interval_minutes}});
  Build();
  StartDaemon();
  EXPECT_EQ(CountMessage(kDue), 0u) << "nothing runs before the first tick";

  std::vector<int> due_ticks;
  for (int tick = 1; tick <= kTicks; ++tick) {
    script_->Answer(kSystemInfoSQL, c.failing_ticks.contains(tick)
                                        ? Result<std::string>(Error("osquery unavailable"))
                                        : Result<std::string>(std::string(kDeviceRows)));
    const std::size_t before = CountMessage(kDue);
    AdvanceToTick(tick);
    if (CountMessage(kDue) > before) due_ticks.push_back(tick);
  }
  EXPECT_EQ(due_ticks, c.due_ticks);

  const auto failures = log_.log->WithMessage("Failed to execute catalog");
  ASSERT_EQ(failures.size(), c.failing_ticks.size());
  for (const auto& failure : failures) {
    EXPECT_EQ(failure["catalog"], "inventory");
    EXPECT_EQ(failure["error"], "osquery unavailable");
  }
  EXPECT_EQ(daemon_->Collection().GetAndClearWrittenFiles().size(),
            c.due_ticks.size() - c.failing_ticks.size())
      << "every successful run registers its file";
}

// Ticks every 30 minutes. An interval of k periods runs at every (k+1)-th tick, because the
// last run is timed at its end: k ticks later slightly less than the interval has passed.
INSTANTIATE_TEST_SUITE_P(
    DaemonScheduler, DaemonSchedulerTicksTest,
    ::testing::Values(
        TickCase{"interval 0 runs at every tick", 0, {}, {1, 2, 3, 4, 5, 6, 7}},
        TickCase{"a negative interval runs at every tick", -15, {}, {1, 2, 3, 4, 5, 6, 7}},
        TickCase{"an interval below one period runs at every tick", 29, {}, {1, 2, 3, 4, 5, 6, 7}},
        TickCase{"one period (minutes 30, 90, 150, 210)", 30, {}, {1, 3, 5, 7}},
        TickCase{"45 minutes under 30-minute ticks", 45, {}, {1, 3, 5, 7}},
        TickCase{"two periods (minutes 30, 120, 210)", 60, {}, {1, 4, 7}},
        TickCase{"three periods", 90, {}, {1, 5}},
        TickCase{
            "an unreachable interval runs once", std::numeric_limits<std::int64_t>::max(), {}, {1}},
        TickCase{"a failed first run is retried at the next tick", 60, {1}, {1, 2, 5}},
        TickCase{"failures are retried at every tick", 60, {1, 2, 3}, {1, 2, 3, 4, 7}},
        TickCase{"a failure after a success is retried at the next tick", 30, {3}, {1, 3, 4, 6}}));

class DaemonSchedulerTest : public DaemonHarness {
 protected:
  std::vector<std::string> DueCatalogs() const {
    std::vector<std::string> names;
    for (const auto& record : log_.log->WithMessage(kDue)) names.push_back(record["catalog"]);
    return names;
  }
};

TEST_F(DaemonSchedulerTest, RunsTheDueCatalogsInListOrderAndLogsEach) {
  ServeCatalogs({{"first", 0}, {"second", 60}, {"third", -1}});
  Build();
  StartDaemon();
  AdvanceToTick(1);
  EXPECT_EQ(DueCatalogs(), (std::vector<std::string>{"first", "second", "third"}));
  AdvanceToTick(2);
  EXPECT_EQ(DueCatalogs(),
            (std::vector<std::string>{"first", "second", "third", "first", "third"}));

  const auto considered = log_.log->WithMessage("running query catalog...");
  ASSERT_EQ(considered.size(), 6u) << "every catalog is considered at every tick";
  EXPECT_EQ(considered[1]["query_interval"], 60);
  EXPECT_EQ(considered[1]["level"], "debug");
  const auto due = log_.log->WithMessage(kDue);
  EXPECT_EQ(due[1]["interval_minutes"], 60);
  EXPECT_EQ(due[1]["level"], "info");
}

TEST_F(DaemonSchedulerTest, WhileCollectionIsOffTicksAreSkippedWithoutFetching) {
  ServeCatalogs({{"inventory", 60}});
  Build();
  StartDaemon();
  daemon_->Collection().SetIngestEnabled(false);
  AdvanceToTick(1);
  AdvanceToTick(2);
  EXPECT_EQ(CountMessage("ingestion disabled; skipping scheduled catalog execution"), 2u);
  EXPECT_EQ(CountMessage(kDue), 0u);
  EXPECT_EQ(backend_->RequestsTo(paths::kCatalogs).size(), 1u) << "only the start-up fetch";

  daemon_->Collection().SetIngestEnabled(true);
  AdvanceToTick(3);
  EXPECT_EQ(DueCatalogs(), (std::vector<std::string>{"inventory"}));
}

TEST_F(DaemonSchedulerTest, ABackendDownAtStartDelaysCollectionUntilCatalogsArrive) {
  backend_->SetAnswer(paths::kCatalogs, kelvarin::testing::Answer{.status = 503, .body = "busy"});
  Build();
  StartDaemon();
  const auto warning = log_.log->WithMessage(
      "failed to fetch query catalogs at startup; daemon will retry on the catalog ticker");
  ASSERT_EQ(warning.size(), 1u);
  EXPECT_EQ(warning[0]["level"], "warn");
  EXPECT_TRUE(warning[0].contains("error"));

  AdvanceToTick(1);
  const auto failed = log_.log->WithMessage("Failed to get query catalogs");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["level"], "error");
  EXPECT_EQ(CountMessage(kDue), 0u);

  ServeCatalogs({{"inventory", 60}});
  AdvanceToTick(2);
  EXPECT_EQ(DueCatalogs(), (std::vector<std::string>{"inventory"}));
}

// Makes only the first run of one query slow, past several ticks.
class SlowFirstRunner final : public osquery::CommandRunner {
 public:
  SlowFirstRunner(std::shared_ptr<kelvarin::testing::ScriptedRunner> script,
                  std::shared_ptr<kelvarin::testing::FakeClock> clock, std::string slow_sql,
                  Clock::Duration duration)
      : script_(std::move(script)),
        clock_(std::move(clock)),
        slow_sql_(std::move(slow_sql)),
        duration_(duration) {}

  Result<std::string> Run(const Context& ctx, const std::string& program,
                          const std::vector<std::string>& args) const override {
    if (!args.empty() && args.back() == slow_sql_ && !slowed_.exchange(true)) {
      clock_->Advance(duration_);
    }
    return script_->Run(ctx, program, args);
  }

 private:
  const std::shared_ptr<kelvarin::testing::ScriptedRunner> script_;
  const std::shared_ptr<kelvarin::testing::FakeClock> clock_;
  const std::string slow_sql_;
  const Clock::Duration duration_;
  mutable std::atomic<bool> slowed_{false};
};

TEST_F(DaemonSchedulerTest, TicksMissedDuringALongRunAreServedOnceRightAfterIt) {
  ServeCatalogs({{"inventory", 0}});
  Seams seams = DefaultSeams();
  seams.osquery_runner =
      std::make_shared<SlowFirstRunner>(script_, clock_, "SELECT 'inventory' AS catalog", 70min);
  Build(std::move(seams));
  StartDaemon();
  AdvanceToTick(1);  // the run ends at minute 100, past the ticks at minutes 60 and 90
  EXPECT_EQ(CountMessage(kDue), 2u) << "the tick at 30 and one catch-up tick";
  AdvanceToTick(4);
  EXPECT_EQ(CountMessage(kDue), 3u);
}

// The step alone, without Start or a ticker: what is due at the clock's instant runs.
TEST_F(DaemonSchedulerTest, AStepRunsWhatIsDueAtThatInstant) {
  ServeCatalogs({{"hourly", 60}, {"every-tick", 0}});
  Build();
  Scheduler scheduler(daemon_->Collection(), *clock_, [this] { return log_.logger; });
  std::size_t seen = 0;
  const auto step = [&] {
    scheduler.Step(Context::Background());
    std::vector<std::string> names;
    const auto due = log_.log->WithMessage(kDue);
    for (; seen < due.size(); ++seen) names.push_back(due[seen]["catalog"]);
    return names;
  };
  EXPECT_EQ(step(), (std::vector<std::string>{"hourly", "every-tick"})) << "never run: both due";
  clock_->Advance(30min);
  EXPECT_EQ(step(), (std::vector<std::string>{"every-tick"}));
  clock_->Advance(31min);  // an hour since the hourly run ended
  EXPECT_EQ(step(), (std::vector<std::string>{"hourly", "every-tick"}));
}

// The daemon gives the allocator's free memory back there: once a step, however many catalogs
// ran, and not after a step that ran none.
TEST_F(DaemonSchedulerTest, AStepThatRanCatalogsEndsWithOneCallOfItsHook) {
  ServeCatalogs({{"hourly", 60}, {"half-hourly", 30}});
  Build();
  int calls = 0;
  Scheduler scheduler(
      daemon_->Collection(), *clock_, [this] { return log_.logger; }, [&calls] { ++calls; });
  scheduler.Step(Context::Background());
  EXPECT_EQ(CountMessage(kDue), 2u);
  EXPECT_EQ(calls, 1) << "two catalogs, one step";
  clock_->Advance(1min);
  scheduler.Step(Context::Background());
  EXPECT_EQ(calls, 1) << "nothing was due";
  clock_->Advance(30min);
  scheduler.Step(Context::Background());
  EXPECT_EQ(CountMessage(kDue), 3u);
  EXPECT_EQ(calls, 2);
  daemon_->Collection().SetIngestEnabled(false);
  clock_->Advance(60min);
  scheduler.Step(Context::Background());
  EXPECT_EQ(calls, 2) << "collection off: nothing ran";
}

// The last runs outlive the process: a restarted service runs what is due and nothing else, a
// machine that slept through three days runs each overdue catalog once, and after the clock is
// set back a day the catalogs are due one interval after the step, not a day later.
TEST_F(DaemonSchedulerTest, TheScheduleOutlivesRestartsSleepAndAClockSetBack) {
  ServeCatalogs({{"daily", 60 * 24}, {"hourly", 60}});
  Build();
  service::InstallLayout layout;
  layout.home = home_.path();
  const auto store = std::make_shared<const ScheduleStore>(
      std::make_shared<footprint::Footprint>(layout, footprint::SystemFileSystem(), log_.logger));
  std::size_t seen = 0;
  // One step of a scheduler made anew, as by a restarted service.
  const auto step_after_restart = [&](Clock& clock) {
    Scheduler scheduler(
        daemon_->Collection(), clock, [this] { return log_.logger; }, {}, store);
    scheduler.Step(Context::Background());
    std::vector<std::string> names;
    const auto due = log_.log->WithMessage(kDue);
    for (; seen < due.size(); ++seen) names.push_back(due[seen]["catalog"]);
    return names;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(step_after_restart(*clock_), (Names{"daily", "hourly"})) << "the first start";
  clock_->Advance(30min);
  EXPECT_EQ(step_after_restart(*clock_), Names{}) << "restarted before either is due";
  clock_->Advance(31min);
  EXPECT_EQ(step_after_restart(*clock_), Names{"hourly"}) << "restarted once one is due";
  clock_->Advance(3 * 24h);
  EXPECT_EQ(step_after_restart(*clock_), (Names{"daily", "hourly"})) << "once after the sleep";
  EXPECT_EQ(step_after_restart(*clock_), Names{});

  kelvarin::testing::FakeClock set_back(clock_->Now(), clock_->WallNow() - 24h);
  EXPECT_EQ(step_after_restart(set_back), Names{});
  EXPECT_EQ(CountMessage("the clock was set back; catalogs are due one interval from now"), 1u);
  set_back.Advance(60min);
  EXPECT_EQ(step_after_restart(set_back), Names{"hourly"});
  set_back.Advance(23h);
  EXPECT_EQ(step_after_restart(set_back), (Names{"daily", "hourly"}));
}

// A schedule file that is not one the agent wrote counts as none: every catalog is due.
TEST_F(DaemonSchedulerTest, AnUnusableScheduleFileMakesEveryCatalogDue) {
  ServeCatalogs({{"daily", 60 * 24}});
  Build();
  service::InstallLayout layout;
  layout.home = home_.path();
  const auto store = std::make_shared<const ScheduleStore>(
      std::make_shared<footprint::Footprint>(layout, footprint::SystemFileSystem(), log_.logger));
  for (const char* text : {"not json", R"({"last_runs":{"daily":"yesterday"}})", R"([1,2])"}) {
    SCOPED_TRACE(text);
    std::ofstream(PathFromUtf8(home_.File(std::string(kScheduleFileName))), std::ios::trunc)
        << text;
    const std::size_t due = CountMessage(kDue);
    Scheduler scheduler(
        daemon_->Collection(), *clock_, [this] { return log_.logger; }, {}, store);
    scheduler.Step(Context::Background());
    EXPECT_EQ(CountMessage(kDue), due + 1);
  }
  EXPECT_EQ(CountMessage("stored schedule ignored; every catalog is due"), 3u);
}

}  // namespace
}  // namespace kelvarin::daemon::testing
