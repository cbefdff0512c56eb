/*
 * Compares whole console lines with expected text, so that a changed blank, field order or escape
 * code fails a test. One table covers the quoting of single values; the other tests fill a Record
 * by hand and pass it to FormatConsoleLine, with no logger or clock involved. The record's time is
 * a fixed string that is repeated in the expected line.
 */
#include "logging/console_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvarin::logging {
namespace {

constexpr std::string_view kTime = "2026-08-07T13:20:51+02:00";

// Gives an expected path the platform's preferred separators, because a path that was made
// relative comes back in native form: src/daemon.cpp becomes src\daemon.cpp on Windows and stays
// as it is on POSIX. Cases whose path is left alone compare the text unchanged.
std::string Native(std::string_view generic) {
  return std::filesystem::path(generic).make_preferred().string();
}

TEST(LogConsoleFormatTest, TextValuesAreBareOnlyWhenUnambiguous) {
  // Punctuation such as = or ; does not cause quoting, but a blank, quote, backslash, control
  // character or non-ASCII letter does. The non-ASCII letter is then kept as it is inside the
  // quotes, not escaped.
  const struct {
    std::string value;
    std::string want;
  } cases[] = {
      {"plain", "plain"},
      {"k=v,x/y:1;#!", "k=v,x/y:1;#!"},
      {"two words", "\"two words\""},
      {"", ""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\data", "\"C:\\\\data\""},
      {"tab\there", "\"tab\\there\""},
      {"line\n", "\"line\\n\""},
      {"na\u00efve", "\"na\u00efve\""},
      {"bell\x07", "\"bell\\a\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConsoleText(c.value), c.want) << c.value;
  }
}

TEST(LogConsoleFormatTest, CallerIsShownRelativeToTheWorkingDirectoryWherePossible) {
  const struct {
    std::string file;
    std::string working_dir;
    std::string want;
  } cases[] = {
      {"/srv/agent/src/daemon.cpp", "/srv/agent", Native("src/daemon.cpp")},
      {"/srv/agent/src/daemon.cpp", "/srv/agent/", Native("src/daemon.cpp")},
      {"/srv/other/daemon.cpp", "/srv/agent", Native("../other/daemon.cpp")},
      {"/srv/agent/src/daemon.cpp", "", "/srv/agent/src/daemon.cpp"},
      {"src/daemon.cpp", "/srv/agent", "src/daemon.cpp"},
      {"../../src/daemon.cpp", "/srv/agent", "../../src/daemon.cpp"},
  };
  for (const auto& c : cases) {
    // Level and message keep their defaults, hence INF in the expected line and the line feed
    // directly after " >" with no trailing blank.
    const Record record{.caller_file = c.file, .caller_line = 42, .time = kTime};
    const std::string line = FormatConsoleLine(record, {.working_dir = c.working_dir});
    EXPECT_EQ(line, std::string(kTime) + " INF " + c.want + ":42 >\n")
        << c.file << " in " << c.working_dir;
  }
}

TEST(LogConsoleFormatTest, FieldsAreSortedWithTheErrorFirstAndContextIncluded) {
  const std::vector<Field> context = {StrField("zone", "eu"), IntField("attempt", 3)};
  const std::vector<Field> fields = {
      StrField("catalog", "two words"),
      BoolField("retry", false),
      StrField(kErrorKey, "fetch commands: timeout"),
      StrsField("tags", {"a", "b c"}),
      IntField("latency_ms", -12),
  };
  // The context's attempt and zone are sorted in among the record's own fields, and error leads
  // although it was added third. A list quotes each element, even "a", which would be bare as a
  // single text value.
  const Record record{
      .level = Level::kWarn,
      .context = context,
      .fields = fields,
      .caller_file = "/srv/agent/x.cpp",
      .caller_line = 7,
      .time = kTime,
      .message = "fetch failed",
  };
  EXPECT_EQ(FormatConsoleLine(record, {.working_dir = "/srv/agent"}),
            std::string(kTime) +
                " WRN x.cpp:7 > fetch failed error=\"fetch commands: timeout\" attempt=3 "
                "catalog=\"two words\" latency_ms=-12 retry=false tags=[\"a\",\"b c\"] "
                "zone=eu\n");
}

TEST(LogConsoleFormatTest, ColourMarksEachPart) {
  const std::vector<Field> fields = {IntField("count", 3), StrField(kErrorKey, "boom")};
  const struct {
    Level level;
    std::string_view painted_tag;
  } cases[] = {
      {Level::kTrace, "\x1b[35mTRC\x1b[0m"}, {Level::kDebug, "\x1b[34mDBG\x1b[0m"},
      {Level::kInfo, "\x1b[32mINF\x1b[0m"},  {Level::kWarn, "\x1b[33mWRN\x1b[0m"},
      {Level::kError, "\x1b[31mERR\x1b[0m"}, {Level::kFatal, "\x1b[1;31mFTL\x1b[0m"},
  };
  for (const auto& c : cases) {
    const Record record{
        .level = c.level,
        .fields = fields,
        .caller_file = "/srv/agent/x.cpp",
        .caller_line = 9,
        .time = kTime,
        .message = "done",
    };
    // The error field is painted as a whole, while count has only its name coloured and its value
    // plain. Each part is reset before the blank or sign that follows it.
    EXPECT_EQ(
        FormatConsoleLine(record, {.color = true, .working_dir = "/srv/agent"}),
        "\x1b[90m" + std::string(kTime) + "\x1b[0m " + std::string(c.painted_tag) +
            " \x1b[1mx.cpp:9\x1b[0m > done \x1b[31merror=boom\x1b[0m \x1b[36mcount\x1b[0m=3\n");
  }
}

}  // namespace
}  // namespace kelvarin::logging
