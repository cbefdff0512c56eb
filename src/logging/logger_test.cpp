/*
 * Drives real loggers against recording writers and compares the lines they receive. Harness
 * supplies a fixed clock, a console recorder and a chosen number of extra recorders, so a test can
 * log, then read both outputs and the number of clock reads. The helpers build the expected caller
 * and time text at run time, because both depend on where the test is built or run. The later
 * tests cover failing writers, moved events, replacement and concurrent use.
 */
#include "logging/logger.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_writer.hpp"
#include "logging/line_recorder_test.hpp"
#include "platform/local_time.hpp"

namespace kelvarin::logging {
namespace {

using std::chrono::system_clock;

// Since the clock does not move, the time text can be computed apart from the record and compared
// exactly.
const system_clock::time_point kFixedTime = system_clock::from_time_t(1786108851);

// A logger whose outputs, clock and failure reports are all observable.
struct Harness {
  // The member initialisers run before this body, so console already exists when Options copies
  // its pointer into the logger.
  explicit Harness(std::string_view level, bool no_color = true, std::size_t extra_count = 1) {
    std::vector<std::shared_ptr<Writer>> writers;
    for (std::size_t i = 0; i < extra_count; ++i) {
      extras.push_back(std::make_shared<LineRecorder>());
      // The same recorder is held twice: here as a plain Writer for the logger, and in extras with
      // its own type so that tests can call Lines.
      writers.push_back(extras.back());
    }
    logger = Logger::New(level, no_color, std::move(writers), Options());
  }

  // The callbacks capture this, so the harness must stay at its address and outlive any logger
  // that still writes through them.
  LoggerOptions Options() {
    return LoggerOptions{
        .now =
            [this] {
              // Counting the reads lets a test prove that a dropped record does not reach the
              // clock.
              ++now_calls;
              return kFixedTime;
            },
        .console = console,
        .report_failure =
            [this](std::string_view line) {
              // Reports may come from several logging threads at once, so the vector needs its own
              // lock.
              const std::lock_guard lock(mu);
              failures.emplace_back(line);
            },
    };
  }

  // Reads the first extra writer only; at(0) throws in a harness made with no extra writers.
  std::vector<std::string> Extra() const { return extras.at(0)->Lines(); }

  std::shared_ptr<LineRecorder> console = std::make_shared<LineRecorder>();
  std::vector<std::shared_ptr<LineRecorder>> extras;
  std::atomic<int> now_calls = 0;
  std::mutex mu;
  std::vector<std::string> failures;
  LoggerPtr logger;
};

// Returns the text as a JSON string with its quotes, so expected lines stay right even when a file
// path holds characters that need escaping.
std::string JsonString(std::string_view text) {
  std::string out;
  json::AppendString(out, text);
  return out;
}

std::string Caller(const std::source_location& where) {
  return std::string(where.file_name()) + ":" + std::to_string(where.line());
}

std::string FixedTime() { return platform::LocalRfc3339(kFixedTime); }

// The levels of the records that got through, by their console tags.
std::vector<std::string> Tags(const std::vector<std::string>& console_lines) {
  std::vector<std::string> tags;
  for (const std::string& line : console_lines) {
    // A console line starts with the time, one space and the three-letter tag. With a time text of
    // 25 characters, the tag is at index 26 to 28.
    tags.push_back(line.substr(FixedTime().size() + 1, 3));
  }
  return tags;
}

// Each case logs once at all five levels. "Critical" gives an empty tag list because even Error
// lies below kFatal, while "trace" is not a recognised name and behaves as info.
TEST(LoggerTest, RecordsBelowTheConfiguredLevelAreDropped) {
  const struct {
    std::string level;
    Level want_level;
    std::vector<std::string> want_tags;
  } cases[] = {
      {"Critical", Level::kFatal, {}},
      {"error", Level::kError, {"ERR"}},
      {"WARN", Level::kWarn, {"WRN", "ERR"}},
      {"warning", Level::kInfo, {"INF", "WRN", "ERR"}},
      {"", Level::kInfo, {"INF", "WRN", "ERR"}},
      {"trace", Level::kInfo, {"INF", "WRN", "ERR"}},
      {"debug", Level::kDebug, {"DBG", "INF", "WRN", "ERR"}},
  };
  for (const auto& c : cases) {
    Harness h(c.level);
    h.logger->Trace().Msg("t");
    h.logger->Debug().Msg("d");
    h.logger->Info().Msg("i");
    h.logger->Warn().Msg("w");
    h.logger->Error().Msg("e");
    EXPECT_EQ(h.logger->GetLevel(), c.want_level) << c.level;
    EXPECT_EQ(Tags(h.console->Lines()), c.want_tags) << c.level;
    // The extra writer must apply the same filter as the console, so the line counts have to
    // agree.
    EXPECT_EQ(h.Extra().size(), c.want_tags.size()) << c.level;
  }
}

TEST(LoggerTest, AFilteredRecordIsNeverFormatted) {
  Harness h("info");
  // The event is kept in a variable so that Enabled can be asked before the record is finished.
  Event event = h.logger->Debug();
  EXPECT_FALSE(event.Enabled());
  event.Str("catalog", "inventory")
      .Int("status_code", 503)
      .Bool("retry", true)
      .Strs("tags", {"a"})
      .Err(kelvarin::Error("boom"))
      .Msg("never shown");
  h.logger->Trace().Send();

  EXPECT_TRUE(h.console->Lines().empty());
  EXPECT_TRUE(h.Extra().empty());
  // Emit reads the clock once for each record, so a count of zero shows that it was not reached.
  EXPECT_EQ(h.now_calls, 0) << "a filtered record must not even be stamped";

  h.logger->Info().Msg("shown");
  EXPECT_EQ(h.now_calls, 1);
  EXPECT_EQ(h.console->Lines().size(), 1u);
}

TEST(LoggerTest, JsonLineKeepsTheDeclaredKeyOrder) {
  Harness h("debug");
  // Captured once and passed to Warn explicitly; the default argument would name the line of the
  // Warn call instead, and the expected text could not refer to it.
  const auto where = std::source_location::current();
  h.logger->Warn(where)
      .Str("catalog", "two words")
      .Int("status_code", 503)
      .Bool("retry", true)
      .Strs("tags", {"a", "b c"})
      .Err(Wrap("fetch commands", kelvarin::Error("timeout")))
      .Int("latency_ms", -12)
      .Bool("cached", false)
      .Msg("fetch failed");

  // JsonString brings its own quotes, which is why the raw pieces around the caller and the time
  // have none. The integer and boolean after the error show that fields keep the order of the
  // calls and are not sorted or grouped by type.
  const std::string want =
      R"({"level":"warn","catalog":"two words","status_code":503,"retry":true,)"
      R"("tags":["a","b c"],"error":"fetch commands: timeout","latency_ms":-12,"cached":false,)"
      R"("caller":)" +
      JsonString(Caller(where)) + R"(,"time":)" + JsonString(FixedTime()) +
      R"(,"message":"fetch failed"})" + "\n";
  EXPECT_EQ(h.Extra(), std::vector<std::string>{want});
}

// No build machine's folders in a record: the caller is named from the source root.
TEST(LoggerTest, TheCallerIsAPathInTheSourceTree) {
  Harness h("info");
  h.logger->Info().Msg("where");
  const std::string caller = nlohmann::json::parse(h.Extra().at(0)).at("caller");
  // Only the start is compared, so the test does not break when lines move in this file.
  EXPECT_TRUE(caller.starts_with("src/logging/logger_test.cpp:")) << caller;
}

TEST(LoggerTest, JsonLineUsesTheWireEscapes) {
  Harness h("info");
  h.logger->Info().Str("html", "<a&b>").Msg("line\nbreak \"quoted\"");
  const std::string line = h.Extra().at(0);
  EXPECT_NE(line.find(R"("html":"\u003ca\u0026b\u003e")"), std::string::npos) << line;
  // The closing brace in the pattern also proves that the message is the last key.
  EXPECT_NE(line.find(R"("message":"line\nbreak \"quoted\""})"), std::string::npos) << line;
}

TEST(LoggerTest, AnEmptyMessageLeavesNoMessageKeyAndNoConsolePart) {
  const struct {
    std::string name;
    // A captureless lambda converts to this function pointer, which lets both ways of ending a
    // record share one check.
    void (*finish)(Event&);
  } cases[] = {
      {"Send", [](Event& e) { e.Send(); }},
      {"Msg empty", [](Event& e) { e.Msg(""); }},
  };
  for (const auto& c : cases) {
    Harness h("info");
    const auto where = std::source_location::current();
    Event event = h.logger->Info(where);
    c.finish(event);
    // The whole line is compared, so a leftover message key, even one with an empty value, would
    // fail.
    EXPECT_EQ(h.Extra(),
              std::vector<std::string>{R"({"level":"info","caller":)" + JsonString(Caller(where)) +
                                       R"(,"time":)" + JsonString(FixedTime()) + "}\n"})
        << c.name;
    const std::string console = h.console->Lines().at(0);
    // With no message and no fields, the line stops right after the " >" that follows the caller's
    // line number.
    const std::string tail = ":" + std::to_string(where.line()) + " >\n";
    EXPECT_EQ(console.substr(console.size() - tail.size()), tail) << c.name;
  }
}

TEST(LoggerTest, ConsoleLineShowsTimeLevelCallerMessageAndSortedFields) {
  Harness h("info");
  const auto where = std::source_location::current();
  h.logger->Info(where)
      .Str("catalog", "two words")
      .Int("status_code", 200)
      .Err(kelvarin::Error("partial"))
      .Msg("catalog done");

  const std::string line = h.console->Lines().at(0);
  const std::string head = FixedTime() + " INF ";
  // The error comes first although "catalog" sorts before it; the remaining fields follow in key
  // order. The value with a space is quoted.
  const std::string tail = "logger_test.cpp:" + std::to_string(where.line()) +
                           " > catalog done error=partial catalog=\"two words\" status_code=200\n";
  // Guards the subtraction below: a line shorter than the tail would make the unsigned start
  // position wrap around. It also requires some text between head and tail, the folder part of the
  // caller.
  ASSERT_GT(line.size(), head.size() + tail.size()) << line;
  EXPECT_EQ(line.substr(0, head.size()), head);
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
  EXPECT_NE(h.Extra().at(0).find(R"("catalog":"two words")"), std::string::npos) << "plain in JSON";
}

TEST(LoggerTest, ColourFollowsTheNoColourSwitch) {
  const struct {
    bool no_color;
    bool want_escapes;
  } cases[] = {{true, false}, {false, true}};
  for (const auto& c : cases) {
    Harness h("info", c.no_color);
    h.logger->Warn().Str("k", "v").Msg("m");
    const std::string console = h.console->Lines().at(0);
    // Colour sequences begin with the escape byte, so finding it anywhere is enough to tell a
    // coloured line from a plain one.
    EXPECT_EQ(console.find('\x1b') != std::string::npos, c.want_escapes) << console;
    EXPECT_EQ(h.Extra().at(0).find('\x1b'), std::string::npos) << "JSON is never coloured";
  }
}

TEST(LoggerTest, WithoutExtraWritersOnlyTheConsoleIsWritten) {
  Harness h("info", true, 0);
  h.logger->Info().Msg("alone");
  EXPECT_EQ(h.console->Lines().size(), 1u);
  // A JSON line would begin with a brace, while a console line begins with the first character of
  // the time.
  EXPECT_EQ(h.console->Lines().at(0).front(), FixedTime().front()) << "a console line, not JSON";
}

TEST(LoggerTest, ChildLoggersPutTheirContextFirst) {
  Harness h("info");
  // The child gets two context fields, and the grandchild adds two more after them.
  const LoggerPtr child = h.logger->With(FieldList().Str("component", "ingest").Int("worker", 2));
  const LoggerPtr grandchild = child->With(FieldList().Bool("retry", true).Strs("ids", {"7"}));

  h.logger->Info().Msg("parent");
  child->Info().Str("filepath", "a.json").Msg("child");
  grandchild->Info().Send();
  child->Debug().Msg("filtered like the parent");

  const std::vector<std::string> lines = h.Extra();
  // Four records are logged but three arrive, since the child's Debug is below info. The assertion
  // also protects the indexing that follows.
  ASSERT_EQ(lines.size(), 3u);
  // rfind with position 0 can match only at the start, so a result of 0 means that the line has
  // this prefix.
  EXPECT_EQ(lines[0].rfind(R"({"level":"info","caller":)", 0), 0u) << lines[0];
  EXPECT_EQ(
      lines[1].rfind(
          R"({"level":"info","component":"ingest","worker":2,"filepath":"a.json","caller":)", 0),
      0u)
      << lines[1];
  EXPECT_EQ(
      lines[2].rfind(
          R"({"level":"info","component":"ingest","worker":2,"retry":true,"ids":["7"],"caller":)",
          0),
      0u)
      << lines[2];
  // The console sorts context and own fields together, so filepath stands between component and
  // worker, whereas the JSON line keeps the context in front.
  EXPECT_NE(h.console->Lines().at(1).find(" component=ingest filepath=a.json worker=2\n"),
            std::string::npos)
      << h.console->Lines().at(1);
}

TEST(LoggerTest, AFailingWriterDoesNotStopTheOthers) {
  const struct {
    std::string name;
    bool console_fails;
    std::vector<bool> extra_fails;
  } cases[] = {
      {"first extra fails", false, {true, false}},
      {"last extra fails", false, {false, true}},
      {"console fails", true, {false, false}},
      {"all fail", true, {true, true}},
  };
  for (const auto& c : cases) {
    std::mutex mu;
    std::vector<std::string> reports;
    // An empty failure text makes a recorder that succeeds; any other text is returned as its
    // error on every call.
    const auto make = [](bool fails) {
      return std::make_shared<LineRecorder>(fails ? "disk full" : "");
    };
    const auto console = make(c.console_fails);
    std::vector<std::shared_ptr<LineRecorder>> extras;
    for (const bool fails : c.extra_fails) extras.push_back(make(fails));
    // The callback refers to mu and reports, which are declared earlier and so outlive the logger.
    const LoggerPtr logger =
        Logger::New("info", true, {extras.begin(), extras.end()},
                    LoggerOptions{.console = console, .report_failure = [&](std::string_view line) {
                                    const std::lock_guard lock(mu);
                                    reports.emplace_back(line);
                                  }});

    logger->Error().Msg("one");
    logger->Error().Msg("two");

    // A failing recorder stores the line before it returns its error, so two lines are expected
    // from it as well.
    EXPECT_EQ(console->Lines().size(), 2u) << c.name;
    for (const auto& extra : extras) EXPECT_EQ(extra->Lines().size(), 2u) << c.name;
    std::size_t failing = c.console_fails ? 1 : 0;
    for (const bool fails : c.extra_fails) failing += fails ? 1 : 0;
    // Two records are logged, so each failing writer reports twice: one failing extra gives 2
    // reports, and all three writers failing give 6.
    EXPECT_EQ(reports,
              std::vector<std::string>(2 * failing, "logger: could not write event: disk full\n"))
        << c.name;
  }
}

TEST(LoggerTest, EachWriterGetsTheWholeRecordInOneCall) {
  Harness h("info", true, 2);
  h.logger->Info().Str("a", "b").Msg("one");
  h.logger->Info().Msg("two");
  EXPECT_EQ(h.extras[0]->Lines(), h.extras[1]->Lines());
  for (const std::string& line : h.extras[0]->Lines()) {
    // The first line feed must be the last character, which rules out both a missing one and a
    // second record in the same call.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    EXPECT_TRUE(nlohmann::json::accept(line)) << line;
  }
}

TEST(LoggerTest, AnEventWritesOnceAndMovesItsRecord) {
  Harness h("info");
  Event first = h.logger->Info();
  first.Str("k", "v");
  Event second = std::move(first);
  // The record now belongs to second, so finishing first must write nothing.
  first.Msg("from the moved-from event");  // NOLINT(bugprone-use-after-move): empty by contract
  EXPECT_FALSE(first.Enabled());
  second.Msg("kept");
  // The first Msg already wrote the record; this one must not add a second line.
  second.Msg("again");
  const std::vector<std::string> lines = h.Extra();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("k":"v")"), std::string::npos);
  EXPECT_NE(lines[0].find(R"("message":"kept")"), std::string::npos);
}

TEST(LoggerTest, ReplaceWithRedirectsEveryHolderAndEveryChild) {
  Harness old_content("debug");
  // Made without extra writers, so only its console can show what arrives after the switch.
  Harness new_content("error", true, 0);
  const LoggerPtr holder = old_content.logger;  // a component keeps the pointer
  // Children made before the switch, as a daemon makes them before the Event Log is attached.
  const LoggerPtr child = holder->With(FieldList().Str("boot_id", "b-1"));
  const LoggerPtr grandchild = child->With(FieldList().Str("device_uuid", "d-1"));

  // Opened but not finished, so it still refers to the old pipeline when the switch happens.
  Event in_flight = holder->Info();
  holder->ReplaceWith(*new_content.logger);
  in_flight.Msg("opened before the switch");
  holder->Info().Msg("filtered by the new level");
  holder->Error().Msg("after the switch");
  grandchild->Error().Msg("from a grandchild");

  EXPECT_EQ(holder->GetLevel(), Level::kError);
  EXPECT_EQ(child->GetLevel(), Level::kError);
  // Only the in-flight record reaches the old console. The new one gets two errors, from the
  // holder and the grandchild, because the Info logged after the switch is below its level.
  EXPECT_EQ(Tags(old_content.console->Lines()), std::vector<std::string>{"INF"});
  EXPECT_EQ(Tags(new_content.console->Lines()), (std::vector<std::string>{"ERR", "ERR"}));
  EXPECT_EQ(old_content.Extra().size(), 1u) << "the old extra writers no longer receive records";
  const std::string last = new_content.console->Lines().back();
  // The grandchild's record must carry both contexts, which shows that each generation added its
  // fields again on top of the new pipeline.
  EXPECT_NE(last.find("boot_id=b-1"), std::string::npos) << last;
  EXPECT_NE(last.find("device_uuid=d-1"), std::string::npos) << last;
}

TEST(LoggerTest, DiscardLogsNothing) {
  const LoggerPtr discard = Logger::Discard();
  EXPECT_FALSE(discard->Error().Enabled());
  // A child copies its parent's pipeline, so it has to be silent too.
  EXPECT_FALSE(discard->With(FieldList().Str("k", "v"))->Error().Enabled());

  Harness h("trace");
  // Replacing with a discarding logger silences one that was writing before; the clock count stays
  // at zero because the record is dropped when opened.
  h.logger->ReplaceWith(*discard);
  h.logger->Error().Msg("silenced");
  EXPECT_TRUE(h.console->Lines().empty());
  EXPECT_EQ(h.now_calls, 0);
}

TEST(LoggerTest, ConcurrentRecordsAndReplacementStayWhole) {
  Harness first("info");
  Harness second("info");
  constexpr int kThreads = 4;
  constexpr int kRecords = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Half the threads log through a child, which makes its own pipeline anew after the switch.
    const LoggerPtr logger =
        t % 2 == 0 ? first.logger : first.logger->With(FieldList().Int("t", t));
    // The thread copies the pointer, which keeps a child logger alive after the loop variable is
    // gone.
    threads.emplace_back([logger, t] {
      for (int i = 0; i < kRecords; ++i) {
        logger->Info().Int("thread", t).Int("i", i).Msg("tick");
      }
    });
  }
  // Runs while the threads may still be logging, so how the records divide between the two
  // harnesses differs from run to run.
  first.logger->ReplaceWith(*second.logger);
  for (std::thread& thread : threads) thread.join();

  std::vector<std::string> lines = first.Extra();
  const std::vector<std::string> more = second.Extra();
  lines.insert(lines.end(), more.begin(), more.end());
  // Only the sum is fixed: 4 threads with 100 records each must give 400 lines, none lost or
  // written twice.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kRecords));
  for (const std::string& line : lines) {
    // parse throws on a torn or mixed line, so this also checks that each record stayed whole.
    const nlohmann::json record = nlohmann::json::parse(line);
    EXPECT_EQ(record.at("message"), "tick");
  }
  EXPECT_EQ(first.console->Lines().size() + second.console->Lines().size(), lines.size());
}

}  // namespace
}  // namespace kelvarin::logging
