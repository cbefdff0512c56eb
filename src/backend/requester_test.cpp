#include "backend/requester.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "support/scripted_transport.hpp"

namespace kelvarin::backend {
namespace {

using std::chrono::milliseconds;

// Every reading of the time is 250 ms after the one before.
class SteppingClock final : public Clock {
 public:
  TimePoint Now() const override { return TimePoint(milliseconds(250) * ++readings_); }
  WallTime WallNow() const override { return WallTime(); }
  bool SleepUntil(const Context&, TimePoint) override { return true; }

 private:
  mutable std::atomic<int> readings_{0};
};

class RequesterTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::ScriptedTransport> transport_ =
      std::make_shared<testing::ScriptedTransport>();
  Requester requester_{http::Client::NewWithTransport(transport_, "ua", {},
                                                      [] { return platform::EnvironmentMap(); }),
                       std::make_shared<SteppingClock>()};
  const Target target_{"https://api.test/kelvarin", "device-token"};
};

TEST_F(RequesterTest, BuildsTheUrlTheBearerHeaderAndTheJsonBody) {
  transport_->Push(testing::ScriptedTransport::Respond(201, "{}"));
  transport_->Push(testing::ScriptedTransport::Respond(404, ""));
  const Exchange posted = requester_.Send(Context::Background(), target_,
                                          Call{"POST", "/ingest", "{\"a\":1}", {{"X-Extra", "1"}}});
  const Exchange fetched =
      requester_.Send(Context::Background(), target_, Call{"GET", "/c", {}, {}});

  ASSERT_TRUE(posted.response.ok());
  EXPECT_EQ(posted.response->status, 201);
  EXPECT_EQ(posted.url, "https://api.test/kelvarin/ingest");
  EXPECT_EQ(posted.latency_ms, 250) << "measured on the injected clock";
  ASSERT_TRUE(fetched.response.ok()) << "an answer of any status is an answer";
  EXPECT_EQ(fetched.response->status, 404);

  std::vector<http::Request> sent;
  for (const auto& attempt : transport_->Attempts()) sent.push_back(attempt.request);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].url, "https://api.test/kelvarin/ingest");
  EXPECT_EQ(http::FindHeader(sent[0].headers, "Authorization")->value, "Bearer device-token");
  EXPECT_EQ(http::FindHeader(sent[0].headers, "Content-Type")->value, "application/json");
  EXPECT_EQ(http::FindHeader(sent[0].headers, "X-Extra")->value, "1");
  EXPECT_EQ(sent[0].body, "{\"a\":1}");
  EXPECT_EQ(http::FindHeader(sent[1].headers, "Content-Type"), nullptr) << "no body, no type";
  EXPECT_EQ(http::FindHeader(sent[1].headers, "Authorization")->value, "Bearer device-token");
}

TEST_F(RequesterTest, NoAnswerKeepsTheUrlAndLatencyWithoutTheToken) {
  transport_->Push(testing::ScriptedTransport::Fail("connection refused"));
  http::RetryOptions no_retries;
  no_retries.max_retries = 0;
  const Requester once(http::Client::NewWithTransport(transport_, "ua", no_retries,
                                                      [] { return platform::EnvironmentMap(); }),
                       std::make_shared<SteppingClock>());
  const Exchange exchange = once.Send(Context::Background(), target_, Call{"GET", "/c", {}, {}});
  ASSERT_FALSE(exchange.response.ok());
  EXPECT_EQ(exchange.url, "https://api.test/kelvarin/c");
  EXPECT_EQ(exchange.latency_ms, 250);
  EXPECT_EQ(exchange.response.error().Message().find("device-token"), std::string::npos);
}

}  // namespace
}  // namespace kelvarin::backend
