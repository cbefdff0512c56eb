/*
 * Checks what Requester puts on the wire and how long it holds requests back, over a scripted
 * transport and fake clocks. The tests push the answers first, then send, then look at the
 * recorded attempts or the clock. RequesterTest uses a clock that advances on each reading, which
 * fixes the latency; PacedRequesterTest uses one that moves only by waits, so the time that passes
 * over a Send is the wait itself. The jitter is pinned to its lowest or highest value to make the
 * waits exact.
 */
#include "backend/requester.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "support/auto_clock.hpp"
#include "support/scripted_transport.hpp"

namespace kelvarin::backend {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ScriptedTransport;

// Every reading of the time is 250 ms after the one before.
class SteppingClock final : public Clock {
 public:
  // The first reading is 250 ms, the second 500 ms. Send reads the clock right before and right
  // after the client's call, so the latency comes out as one step.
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
  // Answers are queued in the order the requests take them: 201 for the POST, 404 for the GET.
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
  // Only one failure is scripted, so the client must give up after its first attempt.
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

// Requests over a client that does not retry by itself, on a clock whose waits return at once,
// with the jitter at its lowest or highest.
class PacedRequesterTest : public ::testing::Test {
 protected:
  Requester Paced(bool highest_jitter) {
    http::RetryOptions no_retries;
    no_retries.max_retries = 0;
    // A new clock and, with the new Requester, a new pacing, so no back-off carries over between
    // loop rounds. The transport stays the same and keeps its earlier attempts.
    clock_ = std::make_shared<testing::AutoAdvanceClock>();
    PacingOptions pacing;
    // The two ends of the range from 0 up to, but not including, bound.
    pacing.random = [highest_jitter](std::uint64_t bound) {
      return highest_jitter ? bound - 1 : 0;
    };
    return Requester(http::Client::NewWithTransport(transport_, "ua", no_retries,
                                                    [] { return platform::EnvironmentMap(); }),
                     clock_, std::move(pacing));
  }
  // How long after the call the request went out (the clock moves only by waits).
  Clock::Duration DelayOfNextRequest(const Requester& requester) {
    transport_->Push(ScriptedTransport::Respond(200, "{}"));
    const Clock::TimePoint before = clock_->Now();
    // Attempts pile up over a test's rounds, so the new request is counted as a difference.
    const std::size_t attempts = transport_->Attempts().size();
    // This Send does the waiting, and its 200 then ends the back-off, so a second call measures
    // zero unless a failure comes between.
    EXPECT_TRUE(
        requester.Send(Context::Background(), target_, Call{"GET", "/c", {}, {}}).response.ok());
    EXPECT_EQ(transport_->Attempts().size(), attempts + 1);
    return clock_->Now() - before;
  }
  void Answer(const Requester& requester, ScriptedTransport::Step step) {
    transport_->Push(std::move(step));
    (void)requester.Send(Context::Background(), target_, Call{"GET", "/c", {}, {}});
  }

  std::shared_ptr<ScriptedTransport> transport_ = std::make_shared<ScriptedTransport>();
  std::shared_ptr<testing::AutoAdvanceClock> clock_ = std::make_shared<testing::AutoAdvanceClock>();
  const Target target_{"https://api.test/kelvarin", "device-token"};
};

TEST_F(PacedRequesterTest, TheBackendIsLeftAloneForAsLongAsItAsksUpToAnHour) {
  struct Case {
    int status;
    std::string retry_after;
    Clock::Duration lowest, highest;  // the wait with the least and the most jitter
  };
  const std::string in_90_seconds = "Fri, 02 Jan 2026 03:05:35 GMT";  // the fake wall start + 90 s
  // The rows expect jitter of up to a tenth on top of Retry-After, with the sum capped at an hour.
  // For 120 s the most is just under 132 s, cut to 131'999 ms; 3500 s could reach 3850 s and stops
  // at 3600 s. A 500 waits 5 to 10 s whatever its header says, like an answer without one.
  const Case cases[] = {
      {429, "120", seconds(120), milliseconds(131'999)},
      {503, "120", seconds(120), milliseconds(131'999)},
      {503, in_90_seconds, seconds(90), milliseconds(98'999)},
      {429, "7200", seconds(3600), seconds(3600)},
      {503, "99999999999999999999", seconds(3600), seconds(3600)},
      {429, "3500", seconds(3500), seconds(3600)},
      {429, "0", seconds(0), seconds(0)},
      // No usable Retry-After: the first step of the back-off.
      {429, "soon", seconds(5), milliseconds(9'999)},
      {503, "", seconds(5), milliseconds(9'999)},
      {500, "120", seconds(5), milliseconds(9'999)},
  };
  for (const Case& c : cases) {
    for (const bool highest : {false, true}) {
      SCOPED_TRACE(std::to_string(c.status) + " Retry-After: " + c.retry_after +
                   (highest ? ", most jitter" : ", least jitter"));
      const Requester requester = Paced(highest);
      std::vector<http::Header> headers;
      if (!c.retry_after.empty()) headers.push_back({"Retry-After", c.retry_after});
      Answer(requester, ScriptedTransport::Respond(c.status, "", headers));
      const Requester copy = requester;  // the daemon's loops each hold a copy
      // The failure came through `requester` and the wait through its copy, so this also shows
      // that the two share one pacing.
      EXPECT_EQ(std::chrono::duration_cast<milliseconds>(DelayOfNextRequest(copy)),
                highest ? c.highest : c.lowest);
      EXPECT_EQ(DelayOfNextRequest(requester), Clock::Duration::zero()) << "an answer ends it";
    }
  }
}

TEST_F(PacedRequesterTest, FailuresInARowBackOffExponentiallyUntilAnAnswerComes) {
  for (const bool highest : {false, true}) {
    SCOPED_TRACE(highest ? "most jitter" : "least jitter");
    const Requester requester = Paced(highest);
    // A failed connection, a 5xx and a 429 without Retry-After all count towards the same run; the
    // index modulo 4 takes them in turn.
    const std::vector<ScriptedTransport::Step> failures = {
        ScriptedTransport::Fail("connection refused"), ScriptedTransport::Respond(502, ""),
        ScriptedTransport::Respond(500, ""), ScriptedTransport::Respond(429, "")};
    std::vector<Clock::Duration> waits;
    // waits[i] is the wait earned by the i failures before it, so waits[0] is zero.
    for (int i = 0; i < 10; ++i) {
      const Clock::TimePoint before = clock_->Now();
      Answer(requester, failures[static_cast<std::size_t>(i) % failures.size()]);
      waits.push_back(clock_->Now() - before);
    }
    // Before each request, the back-off the failures so far earned: t = min(15 min, 10 s * 2^n).
    std::vector<Clock::Duration> expected = {seconds(0)};
    // The eighth step would be 10 s * 2^7 = 1280 s, so the 15 min cap holds it at 900.
    for (const auto t : {10, 20, 40, 80, 160, 320, 640, 900, 900}) {
      // Half of t is fixed and the rest is jitter: for t = 10 s the wait runs from 5 s to 10 s
      // less 1 ns.
      expected.push_back(highest ? seconds(t) - std::chrono::nanoseconds(1) : seconds(t) / 2);
    }
    EXPECT_EQ(waits, expected);
    EXPECT_EQ(DelayOfNextRequest(requester), expected.back());
    // A 404 is no failure to the pacing: the request after it goes out without a wait.
    Answer(requester, ScriptedTransport::Respond(404, ""));
    EXPECT_EQ(DelayOfNextRequest(requester), Clock::Duration::zero())
        << "any answer but 429 and 5xx ends the run";
    Answer(requester, ScriptedTransport::Respond(503, ""));
    EXPECT_EQ(DelayOfNextRequest(requester), expected[1]) << "a new run starts from the start";
  }
}

TEST_F(PacedRequesterTest, AStopDuringTheWaitSendsNothing) {
  const Requester requester = Paced(false);
  Answer(requester, ScriptedTransport::Respond(429, "", {{"Retry-After", "600"}}));
  // Cancelled before Send, so the 600 s wait is given up and the one recorded attempt is the 429.
  Context stopped = Context::Background().WithCancel();
  stopped.Cancel();
  const Exchange exchange = requester.Send(stopped, target_, Call{"GET", "/c", {}, {}});
  ASSERT_FALSE(exchange.response.ok());
  EXPECT_TRUE(Is(exchange.response.error(), kErrCanceled));
  EXPECT_EQ(transport_->Attempts().size(), 1u);
}

}  // namespace
}  // namespace kelvarin::backend
