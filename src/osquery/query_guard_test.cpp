/*
 * Runs tables of SQL text through ValidateQuery and pins both the verdict and the message. The
 * guard stops at its first failing check, in the order NUL, SELECT prefix, keywords, tables,
 * second statement, shell command, so the expected message also shows which check came first. The
 * last two tests cover the operating-system filter and white-space normalization.
 */
#include "osquery/query_guard.hpp"

#include <gtest/gtest.h>

namespace kelvarin::osquery {
namespace {

TEST(QueryGuardTest, AcceptsReadOnlySelects) {
  // Trimming and upper-casing come before the prefix comparison, so the em space (E2 80 83) and
  // the long s (C5 BF) pass. The long s literal is split because a following `e` would be read as
  // part of the hex escape.
  for (const char* sql :
       {"SELECT * FROM processes", "   select * from processes", "\n\tSelect 1",
        "SELECTX passes the prefix test", "\xe2\x80\x83SELECT 1 -- after an em space",
        "\xc5\xbf"
        "elect 1 -- a long s upper-cases to S"}) {
    EXPECT_TRUE(ValidateQuery(sql).ok()) << sql;
  }
}

TEST(QueryGuardTest, RejectsWithTheFirstHitInListOrder) {
  // Entries match as substrings, inside literals and comments too: created_at holds CREATE. List
  // order decides, not position, so 'UPDATE', 'INSERT' reports INSERT, and keywords precede
  // tables, so yara with DELETE reports DELETE.
  const std::pair<const char*, const char*> cases[] = {
      {"WITH x AS (SELECT 1) SELECT * FROM x", "only SELECT queries are allowed"},
      {"EXPLAIN SELECT 1", "only SELECT queries are allowed"},
      {"SELEC", "only SELECT queries are allowed"},
      {"", "only SELECT queries are allowed"},
      {"SELECT created_at FROM t", "blocked keyword in query: CREATE"},
      {"SELECT * FROM file WHERE path LIKE '%Dropbox%'", "blocked keyword in query: DROP"},
      {"SELECT * FROM curl_certificate", "blocked table in query: curl"},
      {"SELECT 1 -- .LOAD evil", "blocked keyword in query: .load"},
      {"SELECT 'UPDATE', 'INSERT'", "blocked keyword in query: INSERT"},
      {"SELECT * FROM yara WHERE x = 'DELETE'", "blocked keyword in query: DELETE"},
      {"SELECT * FROM carves", "blocked table in query: carves"},
      {"SELECT 1; PRAGMA foo", "blocked keyword in query: PRAGMA"},
      // Unicode upper-casing turns a dotless i and a long s into ASCII letters.
      {"SELECT '\xc4\xb1nsert'", "blocked keyword in query: INSERT"},
  };
  for (const auto& [sql, message] : cases) {
    const Status status = ValidateQuery(sql);
    ASSERT_FALSE(status.ok()) << sql;
    EXPECT_EQ(status.error().Message(), message) << sql;
  }
}

// Safe as real catalogs write them: a closing semicolon, comments, semicolons and dots inside
// literals and quoted names.
TEST(QueryGuardTest, OneStatementWithItsCommentsPasses) {
  // A doubled quote reads as two adjacent literals, so the semicolon in 'it''s; fine' stays
  // quoted. A dot marks a shell command only as the first non-blank of a line, so 500.5 passes.
  for (const char* sql : {
           "SELECT 1;",
           "SELECT 1 ;  \n\t",
           "SELECT 1; -- trailing comment",
           "SELECT 1; /* block\n comment */ ",
           "SELECT replace(path, ';', '.') AS p FROM file WHERE path = 'C:\\a;b'",
           "SELECT 'it''s; fine' AS \"semi;colon\", [odd;name], `x;y` FROM t;",
           "SELECT name -- a comment; with a semicolon\nFROM users;",
           "SELECT /* ; */ 1",
           "SELECT name\n  FROM users\n  WHERE uid > 500.5",
       }) {
    const Status status = ValidateQuery(sql);
    // The streamed operands are evaluated only on failure, so error() is not called on an ok
    // status.
    EXPECT_TRUE(status.ok()) << sql << ": " << status.error().Message();
  }
}

TEST(QueryGuardTest, SecondStatementsShellCommandsAndNulFail) {
  using std::string_literals::operator""s;
  // The std::string member and the `s` suffix keep the text after a NUL, which a const char* would
  // cut off. The NUL check runs first, so the query with DROP reports the NUL.
  const std::pair<std::string, const char*> cases[] = {
      {"SELECT 1; VACUUM INTO 'C:\\Windows\\x.db'", "only one statement is allowed in a query"},
      {"SELECT 1;SELECT 2", "only one statement is allowed in a query"},
      {"SELECT 1; -- c\nVACUUM", "only one statement is allowed in a query"},
      {"SELECT 1;;", "only one statement is allowed in a query"},
      {"SELECT 'a';'b'", "only one statement is allowed in a query"},
      {"SELECT 1\n.output C:\\evil.txt\nSELECT 2", "shell command in query: .output"},
      {"SELECT 1\n   .read script.sql", "shell command in query: .read"},
      {"SELECT 1\r\n\t.once x", "shell command in query: .once"},
      {"SELECT 1\0; DROP TABLE x"s, "NUL character in query"},
      {"SELECT 1 \0"s, "NUL character in query"},
  };
  for (const auto& [sql, message] : cases) {
    const Status status = ValidateQuery(sql);
    ASSERT_FALSE(status.ok()) << sql;
    EXPECT_EQ(status.error().Message(), message) << sql;
  }
}

TEST(QueryGuardTest, OperatingSystemFilterIgnoresCaseButNotBlanks) {
  // An empty AllowedOS allows no system. The name is passed in, so the result does not depend on
  // where the test runs.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"windows"}, true},   {{"linux", "WINDOWS"}, true},
      {{"Windows "}, false}, {{"linux", "darwin"}, false},
      {{}, false},           {{"window\xc5\xbf"}, true},  // long s folds to s
  };
  for (const auto& [allowed, expected] : cases) {
    EXPECT_EQ(IsQueryAllowedOnOS(models::QueryConfig{"SELECT 1", "q", allowed}, "windows"),
              expected);
  }
}

TEST(QueryGuardTest, NormalizeCollapsesWhiteSpace) {
  EXPECT_EQ(NormalizeSQL("  SELECT *\n\tFROM   processes\r\n WHERE pid = 1  "),
            "SELECT * FROM processes WHERE pid = 1");
  EXPECT_EQ(NormalizeSQL(" \n "), "");
}

}  // namespace
}  // namespace kelvarin::osquery
