/*
 * Tests the Event Log writer, and loggers attached to it, without a real event log. A FakeReporter
 * stands in for the platform and stores its entries in an object shared with the test, because the
 * writer owns the reporter itself. The first tests call the writer directly. The others use
 * SinkHarness, which builds a logger on in-memory destinations and then attaches the writer, so a
 * test can compare what reached the entries, the former console and the extra writer.
 */
#include "logging/event_log_writer.hpp"
#include "logging/line_recorder_test.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include "platform/local_time.hpp"
#include "support/memory_log.hpp"

namespace kelvarin::logging {
namespace {

using std::chrono::system_clock;

// A fixed instant makes the time in the entries predictable. Its text still depends on the
// machine's time zone, so the test that checks it formats the same instant with LocalRfc3339.
const system_clock::time_point kEntryTime = system_clock::from_time_t(1786108851);

struct Entry {
  std::string operation;
  std::uint32_t event_id = 0;
  std::string text;

  bool operator==(const Entry&) const = default;
};

// Lets gtest print entries in a readable form when a comparison fails, for example starting with
// warning/2.
std::ostream& operator<<(std::ostream& out, const Entry& entry) {
  return out << entry.operation << '/' << entry.event_id << ' ' << entry.text;
}

// Shared by the fake and the test, which reads it after the writer is done.
struct Entries {
  std::vector<Entry> list;  // deliberately unlocked: the writer must serialise the reports
  std::atomic<int> in_report = 0;
  std::atomic<bool> overlapped = false;
};

// Keeps every entry; fails every report when asked to, as a full Event Log does.
class FakeReporter final : public EventReporter {
 public:
  explicit FakeReporter(std::shared_ptr<Entries> entries, bool fail = false)
      : entries_(std::move(entries)), fail_(fail) {}

  Status Error(std::uint32_t event_id, std::string_view message) override {
    return Keep("error", event_id, message);
  }
  Status Info(std::uint32_t event_id, std::string_view message) override {
    return Keep("info", event_id, message);
  }
  Status Warning(std::uint32_t event_id, std::string_view message) override {
    return Keep("warning", event_id, message);
  }

 private:
  Status Keep(std::string operation, std::uint32_t event_id, std::string_view message) {
    // fetch_add returns the count from before the call: 0 for a report on its own, 1 or more while
    // another thread has not yet reached the fetch_sub below. The flag is never reset, so a single
    // overlap is enough to fail the test.
    if (entries_->in_report.fetch_add(1) != 0) entries_->overlapped = true;
    std::this_thread::yield();  // widens the window in which an unserialised call would overlap
    entries_->list.push_back({std::move(operation), event_id, std::string(message)});
    entries_->in_report.fetch_sub(1);
    // The entry is stored before the failure is returned, so a test can tell a report that was
    // tried and failed from one that was never made.
    if (fail_) return kelvarin::Error("the event log file is full");
    return OkStatus();
  }

  const std::shared_ptr<Entries> entries_;
  const bool fail_;
};

// A logger with a console and a shipper-like extra writer, then turned to the Event Log.
struct SinkHarness {
  explicit SinkHarness(std::string_view level,
                       ExtraWriterPolicy policy = ExtraWriterPolicy::kDrop) {
    // The default member initialisers have run before this body, so console, shipper and entries
    // exist here although they are declared further down.
    logger = Logger::New("debug", false, {shipper}, {.console = console});
    AttachEventLogWriter(*logger,
                         std::make_shared<EventLogWriter>(std::make_unique<FakeReporter>(entries)),
                         level, policy,
                         {.now = [] { return kEntryTime; },
                          .report_failure =
                              [this](std::string_view line) {
                                // The callback keeps a pointer to the harness, which cannot be
                                // copied or moved because of its mutex. The lock is needed as
                                // several threads may log at once.
                                const std::lock_guard lock(failures_mu);
                                failures.emplace_back(line);
                              }});
  }

  std::shared_ptr<Entries> entries = std::make_shared<Entries>();
  std::shared_ptr<LineRecorder> console = std::make_shared<LineRecorder>();
  std::shared_ptr<testing::MemoryLog> shipper = std::make_shared<testing::MemoryLog>();
  std::mutex failures_mu;
  std::vector<std::string> failures;
  // Declared last and so destroyed first, while the mutex and the list used by its failure
  // callback still exist.
  LoggerPtr logger;
};

using Opener = Event (Logger::*)(std::source_location) const;

TEST(EventLogWriterTest, EachLevelBecomesItsEntryTypeAndId) {
  const struct {
    Level level;
    Entry want;
  } cases[] = {
      {Level::kTrace, {"info", 1, "line\n"}},  {Level::kDebug, {"info", 1, "line\n"}},
      {Level::kInfo, {"info", 1, "line\n"}},   {Level::kWarn, {"warning", 2, "line\n"}},
      {Level::kError, {"error", 3, "line\n"}}, {Level::kFatal, {"error", 3, "line\n"}},
      {Level::kPanic, {"error", 3, "line\n"}},
  };
  for (const auto& c : cases) {
    // Each level gets a new list and writer, so comparing with a list of exactly one entry also
    // shows that nothing was reported twice.
    auto entries = std::make_shared<Entries>();
    EventLogWriter writer(std::make_unique<FakeReporter>(entries));
    EXPECT_TRUE(writer.WriteLevel(c.level, "line\n").ok());
    EXPECT_EQ(entries->list, std::vector<Entry>{c.want}) << LevelName(c.level);
  }
}

TEST(EventLogWriterTest, ALineWithoutALevelIsInformation) {
  auto entries = std::make_shared<Entries>();
  EventLogWriter writer(std::make_unique<FakeReporter>(entries));
  EXPECT_TRUE(writer.Write("plain\n").ok());
  EXPECT_EQ(entries->list, (std::vector<Entry>{{"info", 1, "plain\n"}}));
}

TEST(EventLogWriterTest, AFailedReportIsNotAWriterFailure) {
  auto entries = std::make_shared<Entries>();
  EventLogWriter writer(std::make_unique<FakeReporter>(entries, /*fail=*/true));
  EXPECT_TRUE(writer.WriteLevel(Level::kError, "lost\n").ok());
  EXPECT_EQ(entries->list.size(), 1u);
}

TEST(EventLogSinkTest, RecordsAtTheGivenLevelBecomeEntriesOfThePlainConsoleLine) {
  const std::string time = platform::LocalRfc3339(kEntryTime);
  // Here level is the threshold given when attaching, and open is the Logger method that starts
  // the record. Debug is let through at "debug" but filtered at "info", and error still passes at
  // "error".
  const struct {
    std::string name;
    std::string level;
    Opener open;
    bool want_entry;
    std::string want_operation;
    std::uint32_t want_id;
    std::string want_tag;
  } cases[] = {
      {"warn", "info", &Logger::Warn, true, "warning", 2, "WRN"},
      {"error", "info", &Logger::Error, true, "error", 3, "ERR"},
      {"debug allowed", "debug", &Logger::Debug, true, "info", 1, "DBG"},
      {"info", "info", &Logger::Info, true, "info", 1, "INF"},
      {"debug filtered", "info", &Logger::Debug, false, "", 0, ""},
      {"info below error", "error", &Logger::Info, false, "", 0, ""},
      {"warn below error", "error", &Logger::Warn, false, "", 0, ""},
      {"error at error", "error", &Logger::Error, true, "error", 3, "ERR"},
  };
  for (const auto& c : cases) {
    SinkHarness h(c.level);
    // Default arguments do not apply to a call through a member pointer, so the location is passed
    // explicitly. It also supplies the line number expected in the entry.
    const auto where = std::source_location::current();
    ((*h.logger).*c.open)(where)
        .Int("status_code", 503)
        .Msg("fetch commands returned unexpected status");

    // A filtered record must leave no entry at all, so the remaining expectations of such a row
    // are not used.
    if (!c.want_entry) {
      EXPECT_TRUE(h.entries->list.empty()) << c.name;
      continue;
    }
    // An ASSERT rather than an EXPECT, because the next line would read past the end of an empty
    // list.
    ASSERT_EQ(h.entries->list.size(), 1u) << c.name;
    const Entry& entry = h.entries->list[0];
    EXPECT_EQ(entry.operation, c.want_operation) << c.name;
    EXPECT_EQ(entry.event_id, c.want_id) << c.name;
    // The caller path depends on the working directory; its line number does not.
    EXPECT_TRUE(entry.text.starts_with(time + " " + c.want_tag + " ")) << entry.text;
    EXPECT_TRUE(entry.text.ends_with(":" + std::to_string(where.line()) +
                                     " > fetch commands returned unexpected status"
                                     " status_code=503\n"))
        << entry.text;
    // The harness first creates its logger with colour allowed, so an escape character here would
    // mean that attaching had not turned colour off.
    EXPECT_EQ(entry.text.find('\x1b'), std::string::npos) << "no colour: " << entry.text;
  }
}

TEST(EventLogSinkTest, TheConsoleIsDroppedAndTheExtraWritersFollowThePolicy) {
  // The policy changes only the extra writer's count, 0 or 1. In both cases the Event Log gets one
  // entry and the former console none.
  const struct {
    ExtraWriterPolicy policy;
    std::size_t want_shipped;
  } cases[] = {{ExtraWriterPolicy::kDrop, 0}, {ExtraWriterPolicy::kKeep, 1}};
  for (const auto& c : cases) {
    SinkHarness h("info", c.policy);
    h.logger->Info().Str("catalog", "two words").Msg("collected");

    EXPECT_EQ(h.entries->list.size(), 1u);
    EXPECT_TRUE(h.console->Lines().empty());
    const auto shipped = h.shipper->WithMessage("collected");
    ASSERT_EQ(shipped.size(), c.want_shipped);
    if (!shipped.empty()) {
      // The extra writer receives the value itself, without the quotes that the console line puts
      // around a text with a blank.
      EXPECT_EQ(shipped[0]["catalog"], "two words");
      EXPECT_EQ(shipped[0]["level"], "info");
    }
  }
}

TEST(EventLogSinkTest, ConcurrentRecordsAreReportedWholeAndOneAtATime) {
  SinkHarness h("info");
  constexpr int kThreads = 4;
  constexpr int kRecordsPerThread = 100;
  {
    // The vector's scope ends before the checks: destroying a jthread joins it, so all records are
    // written by then and the unlocked list can be read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop goes on changing it while the thread runs; h
      // outlives the threads and is shared by reference.
      threads.emplace_back([&h, t] {
        for (int i = 0; i < kRecordsPerThread; ++i) {
          h.logger->Warn().Int("thread", t).Int("record", i).Msg("busy");
        }
      });
    }
  }
  EXPECT_FALSE(h.entries->overlapped);
  // Four threads with 100 records each must give 400 entries, so a lost or doubled record shows up
  // in the count.
  ASSERT_EQ(h.entries->list.size(), std::size_t{kThreads * kRecordsPerThread});
  for (const Entry& entry : h.entries->list) {
    // The first line feed has to be the last character; two lines run together in one entry would
    // have an earlier one.
    EXPECT_EQ(entry.text.find('\n'), entry.text.size() - 1) << entry.text;
  }
  EXPECT_TRUE(h.failures.empty());
}

}  // namespace
}  // namespace kelvarin::logging
