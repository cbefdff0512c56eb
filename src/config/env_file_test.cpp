/*
 * Pins the reader's lenient rules, the writers' exact output and refusals, and the way a file
 * reaches the process environment and then the bound configuration. The first three tests work on
 * text in memory; the last two write scratch files and load them, so they change environment
 * variables, each through a ScopedEnv.
 */
#include "config/env_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "base/path.hpp"
#include "config/config.hpp"
#include "platform/environment.hpp"
#include "support/scoped_env.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::config {
namespace {

TEST(EnvFileTest, ReaderRules) {
  // The byte order mark is a literal of its own because the F of FIRST is a hexadecimal digit and
  // would otherwise join the last escape.
  const EnvPairs pairs = ParseEnvText(
      "\xef\xbb\xbf"
      "FIRST=1\n"
      "# a comment\r\n"
      "  KEY  =  \"quoted value\"  \r\n"
      "MIXED='\"both\"''\n"
      "EQUALS=a=b=c\n"
      "INLINE=value # not a comment\n"
      "export EXPORTED=x\n"
      "no equals sign\n"
      "EMPTY=\n"
      "=empty key\n"
      "DUP=old\n"
      "DUP=new\n"
      "INNER=a\"b'c\n"
      "LAST=no line end");
  // The mark and the word export stay part of their keys, a '#' after a value stays in the value,
  // and the line without '=' is dropped.
  const EnvPairs expected = {
      {"\xef\xbb\xbf"
       "FIRST",
       "1"},
      {"KEY", "quoted value"},
      {"MIXED", "both"},
      {"EQUALS", "a=b=c"},
      {"INLINE", "value # not a comment"},
      {"export EXPORTED", "x"},
      {"EMPTY", ""},
      {"", "empty key"},
      {"DUP", "new"},
      {"INNER", "a\"b'c"},
      {"LAST", "no line end"},
  };
  EXPECT_EQ(pairs, expected);
}

TEST(EnvFileTest, WrittenFilesReadBackExactly) {
  const EnvPairs pairs = {
      {"TOKEN", "eyJ.a.b"}, {"LOG_SHIP_URL", ""}, {"URL", "https://x/?a=b"}, {"A", "1"}};
  const std::string text = FormatEnvPairs(pairs).value();
  EXPECT_EQ(text, "A=1\r\nLOG_SHIP_URL=\r\nTOKEN=eyJ.a.b\r\nURL=https://x/?a=b\r\n");
  EXPECT_EQ(ParseEnvText(text), pairs);
  // The reader trims the outer spaces first and then the quotes they exposed, so only the bare
  // word comes back.
  EXPECT_EQ(ParseEnvText(FormatEnvPairs({{"V", " 'edge' "}}).value()).at("V"), "edge")
      << "quotes at the ends are lost";
}

TEST(EnvFileTest, LineBreaksAndNulInsideAnEntryAreRefused) {
  using std::string_literals::operator""s;
  // The s suffix keeps the bytes after the NUL; a plain literal would become the string "a" and
  // pass the check.
  const std::string nul = "a\0HTTPS_PROXY=http://evil"s;
  const EnvPairs refused[] = {
      {{"TOKEN", "t\r\nHTTPS_PROXY=http://evil:8080"}},
      {{"TOKEN", "t\nCA_CERT_PATH=C:\\evil.pem"}},
      {{"TOKEN", "t\rX=1"}},
      {{"TOKEN", nul}},
      {{"A\nB", "1"}},
  };
  for (const EnvPairs& pairs : refused) {
    Result<std::string> text = FormatEnvPairs(pairs);
    ASSERT_FALSE(text.ok()) << pairs.begin()->second;
    EXPECT_NE(text.error().Message().find("it holds CR, LF or NUL"), std::string::npos);
    // The same entry goes through the other writer beside a valid line: one bad entry fails the
    // whole call.
    Result<std::string> lines =
        FormatEnvLines({"LOG_LEVEL=info", pairs.begin()->first + "=" + pairs.begin()->second});
    EXPECT_FALSE(lines.ok()) << pairs.begin()->second;
  }
  EXPECT_EQ(FormatEnvLines({"B=2", "A=1"}).value(), "A=1\r\nB=2\r\n");
}

TEST(EnvFileTest, FilesMissingTooLongAndLoaded) {
  testing::ScratchDir dir;
  Result<EnvPairs> missing = ParseEnvFile(dir.File("absent.env"));
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->empty());

  const std::string long_file = dir.File("long.env");
  // The line is 2 + 65536 + 1 = 65539 bytes, over the limit of 65536. The temporary stream closes
  // at the end of the statement, so the file is complete before it is read.
  std::ofstream(PathFromUtf8(long_file)) << "A=" << std::string(64 * 1024, 'x') << "\n";
  Result<EnvPairs> too_long = ParseEnvFile(long_file);
  ASSERT_FALSE(too_long.ok());
  EXPECT_TRUE(too_long.error().Message().starts_with("error reading env file: "))
      << too_long.error().Message();

  testing::ScopedEnv env;
  // Both names start out unset, so the values found below can only come from the file.
  env.Unset("KELVARIN_TEST_ENV_A").Unset("KELVARIN_TEST_ENV_B");
  const std::string good = dir.File("good.env");
  std::ofstream(PathFromUtf8(good)) << "KELVARIN_TEST_ENV_A=alpha\nKELVARIN_TEST_ENV_B=\"beta\"\n";
  ASSERT_TRUE(LoadEnvFile(good).ok());
  EXPECT_EQ(platform::GetEnvOrEmpty("KELVARIN_TEST_ENV_A"), "alpha");
  EXPECT_EQ(platform::GetEnvOrEmpty("KELVARIN_TEST_ENV_B"), "beta");

  const std::string bad = dir.File("bad.env");
  // The reader accepts this line as a pair with an empty key; the failure comes from setting it,
  // as the message prefix shows.
  std::ofstream(PathFromUtf8(bad)) << "=value\n";
  const Status refused = LoadEnvFile(bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().Message().starts_with("failed to set environment variable "))
      << refused.error().Message();
}

TEST(EnvFileTest, AnEmptyValueEmptiesTheVariableAndTheKeyFallsBackToItsDefault) {
  testing::ScopedEnv env;
  // Starting from 9 tells the two outcomes apart: 9 at the end would mean the empty value was
  // ignored, 5 is the default.
  env.Set("INGEST_INTERVAL_MINUTE", "9");
  ASSERT_EQ(New().config.IngestIntervalMinute, 9);

  testing::ScratchDir dir;
  const std::string file = dir.File("collector.env");
  std::ofstream(PathFromUtf8(file)) << "INGEST_INTERVAL_MINUTE=\n";
  const Status loaded = LoadEnvFile(file);
  const std::string after = platform::GetEnvOrEmpty("INGEST_INTERVAL_MINUTE");
  const BindResult bound = New();

  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  EXPECT_EQ(after, "");
  ASSERT_TRUE(bound.status.ok()) << bound.status.error().Message();
  EXPECT_EQ(bound.config.IngestIntervalMinute, 5);
}

}  // namespace
}  // namespace kelvarin::config
