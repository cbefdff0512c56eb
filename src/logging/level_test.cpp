/*
 * Checks how a configured name is read and how levels are spelled, with one table and one loop for
 * each. The first table mixes accepted names in several letter cases with names that fall back to
 * info; the second goes through the seven levels.
 */
#include "logging/level.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvarin::logging {
namespace {

// ParseLevel does not trim, so "debug" with a space on either side means info. "fatal" also means
// info, because the configured word for kFatal is "critical".
TEST(LogLevelTest, ParseLevelRecognisesOnlyTheConfiguredNames) {
  const struct {
    std::string name;
    Level want;
  } cases[] = {
      {"debug", Level::kDebug},
      {"DEBUG", Level::kDebug},
      {"info", Level::kInfo},
      {"Info", Level::kInfo},
      {"warn", Level::kWarn},
      {"WaRn", Level::kWarn},
      {"error", Level::kError},
      {"ERROR", Level::kError},
      {"critical", Level::kFatal},
      {"Critical", Level::kFatal},
      {"CRITICAL", Level::kFatal},
      {"CR\u0130T\u0130CAL", Level::kFatal},  // capital I with dot lower-cases to i
      {"cr\u0131t\u0131cal", Level::kInfo},   // dotless i is not i
      {"trace", Level::kInfo},
      {"warning", Level::kInfo},
      {"fatal", Level::kInfo},
      {"panic", Level::kInfo},
      {"", Level::kInfo},
      {" debug", Level::kInfo},
      {"debug ", Level::kInfo},
  };
  // The quotes in the failure text make an empty name or an outer space visible.
  for (const auto& c : cases) {
    EXPECT_EQ(ParseLevel(c.name), c.want) << '"' << c.name << '"';
  }
}

TEST(LogLevelTest, NamesAndConsoleTags) {
  const struct {
    Level level;
    std::string_view name;
    std::string_view tag;
  } cases[] = {
      {Level::kTrace, "trace", "TRC"}, {Level::kDebug, "debug", "DBG"},
      {Level::kInfo, "info", "INF"},   {Level::kWarn, "warn", "WRN"},
      {Level::kError, "error", "ERR"}, {Level::kFatal, "fatal", "FTL"},
      {Level::kPanic, "panic", "PNC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LevelName(c.level), c.name);
    EXPECT_EQ(LevelTag(c.level), c.tag);
  }
}

}  // namespace
}  // namespace kelvarin::logging
