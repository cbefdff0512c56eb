#include "osquery/query_guard.hpp"

#include <gtest/gtest.h>

namespace kelvarin::osquery {
namespace {

TEST(QueryGuardTest, AcceptsReadOnlySelects) {
  for (const char* sql :
       {"SELECT * FROM processes", "   select * from processes", "\n\tSelect 1",
        "SELECTX passes the prefix test", "\xe2\x80\x83SELECT 1 -- after an em space",
        "\xc5\xbf"
        "elect 1 -- a long s upper-cases to S"}) {
    EXPECT_TRUE(ValidateQuery(sql).ok()) << sql;
  }
}

TEST(QueryGuardTest, RejectsWithTheFirstHitInListOrder) {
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

TEST(QueryGuardTest, OperatingSystemFilterIgnoresCaseButNotBlanks) {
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
