/*
 * Drives Fetcher through a real HTTP client, against a fake backend for answers and a scripted
 * transport for connection failures. Log records are checked beside results, since the log shows
 * whether the cache was missing and whether an error caused it. Within a test the order of answers
 * matters, because each successful fetch changes what later failures fall back to.
 */
#include "catalog/fetcher.hpp"

#include <gtest/gtest.h>

#include "support/fake_backend.hpp"
#include "support/memory_log.hpp"
#include "support/scripted_transport.hpp"

namespace kelvarin::catalog {
namespace {

using testing::Answer;
using testing::FakeBackend;
namespace paths = testing::backend_path;

// The adjacent literals join into one JSON document; tests expect the names a and b in this order.
constexpr char kTwoCatalogs[] =
    R"({"status":"ok","data":[{"catalog_name":"a","schedule_interval_minutes":5,"queries":[]},)"
    R"({"catalog_name":"b","schedule_interval_minutes":0,"queries":[]}]})";

class FetcherTest : public ::testing::Test {
 protected:
  // Gives each test its own backend and a fetcher with an empty cache. The ASSERT macros return
  // from the enclosing function, which works here but would not compile in a constructor.
  void SetUp() override {
    auto started = FakeBackend::Start();
    ASSERT_TRUE(started.ok()) << started.error().Message();
    backend_ = std::move(*started);
    auto client = http::Client::New("", "kelvarin-collector/test");
    ASSERT_TRUE(client.ok()) << client.error().Message();
    fetcher_ = std::make_unique<Fetcher>(
        backend::Requester(*client, std::make_shared<SystemClock>()), log_.logger,
        backend_->BaseUrl(), std::string(paths::kCatalogs), "device-token");
  }

  // Members are destroyed in reverse order, so the fetcher goes before the backend it calls, and
  // the log goes last.
  testing::TestLogger log_ = testing::MakeTestLogger();
  std::unique_ptr<FakeBackend> backend_;
  std::unique_ptr<Fetcher> fetcher_;
};

// Keeps the list's order, so comparing names also checks the order of the catalogs.
std::vector<std::string> Names(const CatalogList& list) {
  std::vector<std::string> names;
  for (const auto& catalog : list) names.push_back(catalog.CatalogName);
  return names;
}

TEST_F(FetcherTest, SendsTheBearerTokenAndReadsTheCatalogs) {
  backend_->SetAnswer(paths::kCatalogs, Answer::Json(200, kTwoCatalogs));
  auto catalogs = fetcher_->GetQueryCatalogs();
  ASSERT_TRUE(catalogs.ok()) << catalogs.error().Message();
  ASSERT_TRUE(catalogs->has_value());
  EXPECT_EQ(Names(**catalogs), (std::vector<std::string>{"a", "b"}));
  const auto requests = backend_->RequestsTo(paths::kCatalogs);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].HeaderValue("Authorization"), "Bearer device-token");
  EXPECT_EQ(requests[0].HeaderValue("User-Agent"), "kelvarin-collector/test");
  EXPECT_EQ(log_.log->WithMessage("Successfully loaded query catalogs from backend")
                .at(0)["catalog_count"],
            2);
}

TEST_F(FetcherTest, ErrorStatusReportsTheStatusTextAndFallsBackToTheCache) {
  // The empty object parses as an answer without data, so the fetch gets as far as the status
  // check and reports 401.
  backend_->SetAnswer(paths::kCatalogs, Answer::Json(401, "{}"));
  auto latest = fetcher_->GetLatestQueryCatalogs();
  ASSERT_FALSE(latest.ok());
  EXPECT_EQ(latest.error().Message(),
            "backend returned error when fetching query catalogs: 401 Unauthorized");

  // The direct call above never touches the cache, so there is still nothing to fall back to.
  auto without_cache = fetcher_->GetQueryCatalogs();
  ASSERT_FALSE(without_cache.ok());
  EXPECT_EQ(log_.log->WithMessage("no cached query catalogs present. failing the daemon.").size(),
            1u);

  backend_->SetAnswer(paths::kCatalogs, Answer::Json(200, kTwoCatalogs));
  ASSERT_TRUE(fetcher_->GetQueryCatalogs().ok());
  // The two failures leave the fetch at different points: the 503 body parses and the status check
  // rejects it, while the 500 body already fails in the parser. Both must end at the cached list.
  for (const Answer& failure :
       {Answer::Json(503, R"({"status":"busy"})"), Answer::Json(500, "not json")}) {
    backend_->SetAnswer(paths::kCatalogs, failure);
    auto cached = fetcher_->GetQueryCatalogs();
    ASSERT_TRUE(cached.ok());
    EXPECT_EQ(Names(cached->value()), (std::vector<std::string>{"a", "b"}));
  }
}

TEST_F(FetcherTest, AbsentDataKeepsTheCacheButAnEmptyListReplacesIt) {
  backend_->SetAnswer(paths::kCatalogs, Answer::Json(200, R"({"data":null})"));
  auto absent = fetcher_->GetQueryCatalogs();
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value()) << "no cache and no data: absent, without error";
  const auto no_cache =
      log_.log->WithMessage("no cached query catalogs present. failing the daemon.");
  ASSERT_EQ(no_cache.size(), 1u);
  // The error field is added only when the request failed; here it succeeded and merely had no
  // list.
  EXPECT_FALSE(no_cache[0].contains("error"));

  backend_->SetAnswer(paths::kCatalogs, Answer::Json(200, kTwoCatalogs));
  ASSERT_TRUE(fetcher_->GetQueryCatalogs().ok());
  // A missing data key must act like the null above, but now a cached list exists and is returned.
  backend_->SetAnswer(paths::kCatalogs, Answer::Json(200, R"({"status":"ok"})"));
  EXPECT_EQ(Names(fetcher_->GetQueryCatalogs()->value()), (std::vector<std::string>{"a", "b"}));
  backend_->SetAnswer(paths::kCatalogs, Answer::Json(200, R"({"data":[]})"));
  EXPECT_TRUE(fetcher_->GetQueryCatalogs()->value().empty());
  backend_->SetAnswer(paths::kCatalogs, Answer::Json(503, "{}"));
  // The result is a present, empty list, which differs from the absent one at the start of this
  // test.
  auto after_empty = fetcher_->GetQueryCatalogs();
  ASSERT_TRUE(after_empty.ok());
  EXPECT_TRUE(after_empty->value().empty()) << "the empty list replaced the cache";
}

TEST(FetcherUnreachableTest, TheCacheAnswersWhileTheBackendCannotBeReached) {
  auto transport = std::make_shared<testing::ScriptedTransport>();
  http::RetryOptions no_waits;
  // Replaces the waits between retries with nothing, so the repeated failures cost no time.
  no_waits.sleep = [](std::chrono::nanoseconds) {};
  auto client = http::Client::NewWithTransport(transport, "kelvarin-collector/test", no_waits);
  testing::TestLogger log = testing::MakeTestLogger();
  Fetcher fetcher(backend::Requester(client, std::make_shared<SystemClock>()), log.logger,
                  "http://backend.test", std::string(paths::kCatalogs), "t");
  // Queues six failures in a row, so that retries within one fetch meet the same refusal as the
  // first attempt.
  const auto unreachable = [&] {
    for (int attempt = 0; attempt < 6; ++attempt) {
      transport->Push(testing::ScriptedTransport::Fail("connection refused"));
    }
  };

  unreachable();
  auto without_cache = fetcher.GetQueryCatalogs();
  ASSERT_FALSE(without_cache.ok());
  EXPECT_NE(without_cache.error().Message().find("connection refused"), std::string::npos)
      << "the transport error, unchanged: " << without_cache.error().Message();
  EXPECT_EQ(log.log
                ->WithMessage("failed querying the backend for latest query catalogs. "
                              "trying cache catalogs...")
                .size(),
            1u);
  const auto no_cache =
      log.log->WithMessage("no cached query catalogs present. failing the daemon.");
  ASSERT_EQ(no_cache.size(), 1u);
  // Unlike an answer without data, a failed request puts its error into this record.
  EXPECT_TRUE(no_cache[0].contains("error"));

  transport->Push(testing::ScriptedTransport::Respond(200, kTwoCatalogs));
  ASSERT_TRUE(fetcher.GetQueryCatalogs().ok());
  unreachable();
  auto cached = fetcher.GetQueryCatalogs();
  ASSERT_TRUE(cached.ok()) << cached.error().Message();
  EXPECT_EQ(Names(cached->value()), (std::vector<std::string>{"a", "b"}));
  // Still one, from the first outage: the second was answered from the cache and never reached
  // that log line.
  EXPECT_EQ(log.log->WithMessage("no cached query catalogs present. failing the daemon.").size(),
            1u);
}

// The base URL gets a trailing slash and the path begins with one, so the double slash in the
// target shows that nothing is normalised. Both setters must take effect on the next request; its
// result is ignored because only what the backend received matters.
TEST_F(FetcherTest, UrlIsPlainConcatenation) {
  fetcher_->SetBaseURL(backend_->BaseUrl() + "/");
  fetcher_->SetToken("other");
  (void)fetcher_->GetLatestQueryCatalogs();
  const auto requests = backend_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].target.find("//kelvarin-collector/agent/catalogs"), std::string::npos)
      << requests[0].target;
  EXPECT_EQ(requests[0].HeaderValue("Authorization"), "Bearer other");
}

}  // namespace
}  // namespace kelvarin::catalog
