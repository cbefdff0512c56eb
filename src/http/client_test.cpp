/*
 * Drives Client through a scripted transport that plays back prepared answers and records the
 * attempts, so no network is used. The tests push the answers first, send a request, and then
 * compare the result with the number and content of the attempts. Waits are recorded by
 * RetryRecorder instead of slept, which keeps the retry tests fast and lets them compare exact
 * durations. Downloads write to an in-memory text target whose state shows whether it was finished
 * or discarded.
 */
#include "http/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/path.hpp"
#include "http/body_sink.hpp"
#include "http/redirect.hpp"
#include "support/scripted_transport.hpp"
#include "support/test_paths.hpp"
#include "support/text_target.hpp"

namespace kelvarin::http {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using testing::ScriptedTransport;

// Records the waits instead of waiting; the random source always answers `jitter` * bound.
struct RetryRecorder {
  std::vector<nanoseconds> waits;
  // The sleep function captures this, so the recorder must outlive every client made with these
  // options.
  RetryOptions Options(double jitter = 0.0) {
    RetryOptions options;
    options.sleep = [this](nanoseconds wait) { waits.push_back(wait); };
    // The factor is applied to bound - 1, so the answer stays below bound: for a bound of 100, a
    // jitter of 0.0 gives 0 and 1.0 gives 99.
    options.random = [jitter](std::uint64_t bound) {
      return static_cast<std::uint64_t>(static_cast<double>(bound - 1) * jitter);
    };
    return options;
  }
};

// Keeps proxy variables set on the machine that runs the tests from changing the results.
platform::EnvironmentMap NoProxyEnvironment() { return {}; }

class HttpClient : public ::testing::Test {
 protected:
  // Takes transport_ as it is at the time of the call, so a test that replaces the transport must
  // do so before making the client.
  std::shared_ptr<Client> MakeClient(double jitter = 0.0,
                                     EnvironmentSource environment = NoProxyEnvironment) {
    return Client::NewWithTransport(transport_, "kelvarin-collector/1.2.3",
                                    retries_.Options(jitter), std::move(environment));
  }
  static Request Get(std::string url = "https://api.test/kelvarin/x") {
    return Request{"GET", std::move(url), {}, ""};
  }

  std::shared_ptr<ScriptedTransport> transport_ = std::make_shared<ScriptedTransport>();
  RetryRecorder retries_;
};

TEST_F(HttpClient, AnyResponseIsFinal) {
  for (int status : {200, 201, 204, 301, 400, 401, 404, 500, 503}) {
    // A new transport for each status makes the attempt count start from zero, so the check for
    // one attempt holds in each round.
    transport_ = std::make_shared<ScriptedTransport>();
    transport_->Push(ScriptedTransport::Respond(status, "body " + std::to_string(status),
                                                {{"X-Answer", "yes"}}));
    Result<Response> response = MakeClient()->Do(Context::Background(), Get());
    ASSERT_TRUE(response.ok()) << status << ": " << response.error().Message();
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->body, "body " + std::to_string(status));
    EXPECT_EQ(response->HeaderValue("x-answer"), "yes");
    EXPECT_EQ(transport_->Attempts().size(), 1u) << status;
  }
  EXPECT_TRUE(retries_.waits.empty());
}

// Six failures are one first attempt plus five retries, and a wait comes before each retry, hence
// five waits.
TEST_F(HttpClient, RetriesFiveTimesWithGrowingWaitsThenGivesUp) {
  for (int i = 0; i < 6; ++i) transport_->Push(ScriptedTransport::Fail("connection refused"));
  Result<Response> response = MakeClient()->Do(Context::Background(), Get());
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(transport_->Attempts().size(), 6u);
  EXPECT_EQ(response.error().Message(),
            "GET https://api.test/kelvarin/x giving up after 6 attempts: connection refused");
  // With no jitter each wait is half its ceiling. The ceilings double from 200 ms to 1600 ms, and
  // the last one is 3000 ms where doubling would give 3200, so the last wait is 1500 ms.
  const std::vector<nanoseconds> lowest = {milliseconds(100), milliseconds(200), milliseconds(400),
                                           milliseconds(800), milliseconds(1500)};
  EXPECT_EQ(retries_.waits, lowest);
}

TEST_F(HttpClient, WaitsReachJustBelowTheirCeilingWithTheLargestJitter) {
  for (int i = 0; i < 6; ++i) transport_->Push(ScriptedTransport::Fail("timed out"));
  ASSERT_FALSE(MakeClient(1.0)->Do(Context::Background(), Get()).ok());
  // The largest jitter stops one nanosecond short of each ceiling, so a wait lies between half the
  // ceiling and just below it.
  const std::vector<nanoseconds> highest = {
      milliseconds(200) - nanoseconds(1), milliseconds(400) - nanoseconds(1),
      milliseconds(800) - nanoseconds(1), milliseconds(1600) - nanoseconds(1),
      milliseconds(3000) - nanoseconds(1)};
  EXPECT_EQ(retries_.waits, highest);
  nanoseconds total{0};
  for (nanoseconds wait : retries_.waits) total += wait;
  // The ceilings add up to 200 + 400 + 800 + 1600 + 3000 = 6000 ms, and five waits that each fall
  // 1 ns short stay below that.
  EXPECT_LT(total, std::chrono::seconds(6));
}

TEST_F(HttpClient, AResponseAfterFailuresEndsTheRetries) {
  transport_->Push(ScriptedTransport::Fail("reset"));
  transport_->Push(ScriptedTransport::Fail("reset"));
  // A 503 is still a response, so it ends the loop although retries are left; only the two
  // failures before it caused waits.
  transport_->Push(ScriptedTransport::Respond(503, "busy"));
  Result<Response> response = MakeClient()->Do(Context::Background(), Get());
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response->status, 503);
  EXPECT_EQ(response->body, "busy");
  EXPECT_EQ(transport_->Attempts().size(), 3u);
  EXPECT_EQ(retries_.waits.size(), 2u);
}

TEST_F(HttpClient, ABodyThatBreaksOffIsNotRetried) {
  transport_->Push(ScriptedTransport::BreakBody(200, "half", "connection reset"));
  // Must stay unused: a retry would pick up this answer and turn the expected failure into a
  // success.
  transport_->Push(ScriptedTransport::Respond(200, "whole"));
  Result<Response> response = MakeClient()->Do(Context::Background(), Get());
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().Message(), "GET https://api.test/kelvarin/x: connection reset");
  EXPECT_EQ(transport_->Attempts().size(), 1u);
}

// Nothing is scripted, because the context is checked before the first attempt and the transport
// is never reached.
TEST_F(HttpClient, ACancelledContextStopsAtOnce) {
  const Context ctx = Context::Background().WithCancel();
  ctx.Cancel();
  Result<Response> response = MakeClient()->Do(ctx, Get());
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(Is(response.error(), kErrCanceled));
  EXPECT_TRUE(transport_->Attempts().empty());
}

TEST_F(HttpClient, ARedirectLoopIsAnAnswerAndNotRetried) {
  // More hops than any number of retries could use: the count shows where the client stopped.
  for (int i = 0; i < 6 * (kMaxRedirects + 1); ++i) {
    transport_->Push(ScriptedTransport::Respond(302, "", {{"Location", "/loop"}}));
  }
  // The client sees only the redirect-following wrapper, while transport_ underneath records each
  // hop. One client attempt therefore shows up as 11 requests: the first one and 10 redirects.
  const auto client = Client::NewWithTransport(FollowRedirects(transport_), "kelvarin-collector",
                                               retries_.Options(), NoProxyEnvironment);
  Result<Response> response = client->Do(Context::Background(), Get("https://api.test/loop"));
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().Message(), "GET https://api.test/loop: stopped after 10 redirects");
  EXPECT_EQ(transport_->Attempts().size(), static_cast<std::size_t>(kMaxRedirects + 1));
  EXPECT_TRUE(retries_.waits.empty());
}

TEST_F(HttpClient, CancellationDuringAnAttemptIsNotRetried) {
  transport_->Push(ScriptedTransport::HoldUntilCancelled());
  const Context ctx = Context::Background().WithCancel();
  std::thread canceller([&] {
    // Waits until the attempt has started. An earlier cancel would be caught by the check before
    // the attempt, and the count of one attempt below would not hold.
    transport_->WaitForAttempts(1);
    ctx.Cancel();
  });
  Result<Response> response = MakeClient()->Do(ctx, Get());
  canceller.join();
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(Is(response.error(), kErrCanceled));
  EXPECT_EQ(response.error().Message(), "GET https://api.test/kelvarin/x: context canceled");
  EXPECT_EQ(transport_->Attempts().size(), 1u);
  EXPECT_TRUE(retries_.waits.empty());
}

TEST_F(HttpClient, CancellationDuringAWaitEndsTheLoopAtTheNextAttempt) {
  const Context ctx = Context::Background().WithCancel();
  transport_->Push(ScriptedTransport::Fail("refused"));
  RetryOptions options = retries_.Options();
  // Cancelling from inside the sleep function places the cancellation exactly between two
  // attempts. The loop then has to notice it before sending again, and the script holds no second
  // answer.
  options.sleep = [&](nanoseconds) { ctx.Cancel(); };  // the wait itself runs to its end
  auto client = Client::NewWithTransport(transport_, "ua", options, NoProxyEnvironment);
  Result<Response> response = client->Do(ctx, Get());
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(Is(response.error(), kErrCanceled));
  EXPECT_EQ(transport_->Attempts().size(), 1u);
}

TEST_F(HttpClient, ADeadlineThatPassesStopsTheRetries) {
  const Context ctx = Context::Background().WithTimeout(std::chrono::hours(1));
  transport_->Push(ScriptedTransport::HoldUntilCancelled());
  // The deadline is the present moment, so it has passed by the time Do looks at it. The parent
  // still has an hour left, so the error can only come from the child's deadline.
  const Context short_ctx = ctx.WithDeadline(std::chrono::steady_clock::now());
  Result<Response> response = MakeClient()->Do(short_ctx, Get());
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(Is(response.error(), kErrDeadlineExceeded));
}

TEST_F(HttpClient, CommonHeadersGoWithEveryRequestAndTheRequestsOwnWin) {
  transport_->Push(ScriptedTransport::Respond(200, ""));
  transport_->Push(ScriptedTransport::Respond(200, ""));
  auto client = MakeClient();
  client->SetCommonHeader("X-Device-Id", "device-1");
  client->SetCommonHeader("x-device-id", "device-2");  // replaces, whatever the case
  ASSERT_TRUE(client->Do(Context::Background(), Get()).ok());
  Request own = Get();
  own.headers = {{"User-Agent", "uploader/9"}, {"Authorization", "Bearer t"}};
  ASSERT_TRUE(client->Do(Context::Background(), own).ok());

  const auto attempts = transport_->Attempts();
  ASSERT_EQ(attempts.size(), 2u);
  const std::vector<Header>& first = attempts[0].request.headers;
  // Two headers, User-Agent and one device id: the second SetCommonHeader call replaced the first
  // value and did not add another entry.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(FindHeader(first, "User-Agent")->value, "kelvarin-collector/1.2.3");
  EXPECT_EQ(FindHeader(first, "X-Device-Id")->value, "device-2");
  const std::vector<Header>& second = attempts[1].request.headers;
  // The request's own User-Agent keeps the common one out, while the device id, which the request
  // does not set, is still added.
  EXPECT_EQ(FindHeader(second, "User-Agent")->value, "uploader/9");
  EXPECT_EQ(FindHeader(second, "Authorization")->value, "Bearer t");
  EXPECT_EQ(FindHeader(second, "X-Device-Id")->value, "device-2");
}

TEST_F(HttpClient, EveryAttemptSendsTheSameRequest) {
  transport_->Push(ScriptedTransport::Fail("refused"));
  transport_->Push(ScriptedTransport::Respond(200, ""));
  Request post{"POST", "https://api.test/ingest", {{"Content-Type", "application/json"}}, "{}"};
  ASSERT_TRUE(MakeClient()->Do(Context::Background(), post).ok());
  const auto attempts = transport_->Attempts();
  ASSERT_EQ(attempts.size(), 2u);
  for (const auto& attempt : attempts) {
    EXPECT_EQ(attempt.request.method, "POST");
    EXPECT_EQ(attempt.request.body, "{}");
    // Content-Type and the common User-Agent. Adding the common headers anew for each attempt
    // could make this grow on the second one.
    EXPECT_EQ(attempt.request.headers.size(), 2u);
  }
}

TEST_F(HttpClient, AnUnusableUrlFailsWithoutAnAttempt) {
  // Without a scheme the URL fails to parse while the proxy is being chosen, which happens before
  // anything is sent.
  Result<Response> response = MakeClient()->Do(Context::Background(), Get("api.test/x"));
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(response.error().Message().starts_with("GET api.test/x: parse url"));
  EXPECT_TRUE(transport_->Attempts().empty());
}

TEST_F(HttpClient, TheProxyEnvironmentIsReadOnceAtTheFirstRequest) {
  int reads = 0;
  platform::EnvironmentMap environment;  // as a gate might change it before the first request
  // Captures the map by reference, so changes made later in the test would be seen by any further
  // reading.
  auto client = MakeClient(0.0, [&] {
    ++reads;
    return environment;
  });
  // Making the client must not read the environment, or the variables set below would come too
  // late.
  EXPECT_EQ(reads, 0);
  environment["HTTPS_PROXY"] = "http://proxy.corp:3128";
  environment["NO_PROXY"] = "direct.test";
  for (int i = 0; i < 4; ++i) transport_->Push(ScriptedTransport::Respond(200, ""));
  ASSERT_TRUE(client->Do(Context::Background(), Get("https://api.test/a")).ok());
  environment["HTTPS_PROXY"] = "http://changed:1";  // too late: already read
  ASSERT_TRUE(client->Do(Context::Background(), Get("https://api.test/b")).ok());
  // This host is listed in NO_PROXY, so attempt 2 goes direct. The next request goes direct for
  // another reason: it uses plain http and only HTTPS_PROXY is set.
  ASSERT_TRUE(client->Do(Context::Background(), Get("https://direct.test/c")).ok());
  ASSERT_TRUE(client->Do(Context::Background(), Get("http://api.test/d")).ok());
  EXPECT_EQ(reads, 1);
  const auto attempts = transport_->Attempts();
  ASSERT_EQ(attempts.size(), 4u);
  EXPECT_EQ(attempts[0].proxy, "http://proxy.corp:3128");
  EXPECT_EQ(attempts[1].proxy, "http://proxy.corp:3128");
  EXPECT_EQ(attempts[2].proxy, std::nullopt);
  EXPECT_EQ(attempts[3].proxy, std::nullopt);
}

TEST_F(HttpClient, CommonHeadersMayChangeWhileRequestsRun) {
  constexpr int kRequests = 200;
  for (int i = 0; i < kRequests; ++i) transport_->Push(ScriptedTransport::Respond(200, ""));
  auto client = MakeClient();
  std::atomic<int> ok{0};
  std::thread sender([&] {
    for (int i = 0; i < kRequests; ++i) ok += client->Do(Context::Background(), Get()).ok();
  });
  // Replaces one header again and again while the other thread sends, so reads and writes of the
  // shared list overlap. The last value set is 199, which must be the one left at the end.
  for (int i = 0; i < kRequests; ++i) client->SetCommonHeader("X-Boot", std::to_string(i));
  sender.join();
  EXPECT_EQ(ok.load(), kRequests);
  EXPECT_EQ(FindHeader(client->CommonHeaders(), "X-Boot")->value, std::to_string(kRequests - 1));
}

using Target = testing::TextTarget;

TEST_F(HttpClient, ADownloadWritesTheBodyAndReportsProgress) {
  // Chunks of 3, 4 and 1 bytes with a stated length of 8, so progress must run 3, 7, 8 out of 8.
  transport_->Push(ScriptedTransport::RespondInChunks(200, {"abc", "defg", "h"}, 8));
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
  Target target;
  Result<Response> response =
      MakeClient()->Download(Context::Background(), Get(), target,
                             [&](std::uint64_t done, std::optional<std::uint64_t> total) {
                               progress.emplace_back(done, total);
                             });
  ASSERT_TRUE(response.ok()) << response.error().Message();
  EXPECT_EQ(response->status, 200);
  // The body went to the target, so the response carries none of it.
  EXPECT_EQ(response->body, "");
  EXPECT_EQ(target.text, "abcdefgh");
  EXPECT_EQ(target.state, Target::State::kFinished);
  const std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> expected = {
      {3, 8}, {7, 8}, {8, 8}};
  EXPECT_EQ(progress, expected);
}

TEST_F(HttpClient, ADownloadWithoutALengthHasNoTotal) {
  transport_->Push(ScriptedTransport::RespondInChunks(200, {"ab", "c"}, std::nullopt));
  std::vector<std::optional<std::uint64_t>> totals;
  Target target;
  ASSERT_TRUE(MakeClient()
                  ->Download(Context::Background(), Get(), target,
                             [&](std::uint64_t, std::optional<std::uint64_t> total) {
                               totals.push_back(total);
                             })
                  .ok());
  // One entry for each of the two chunks: progress is still reported when the length is unknown,
  // just without a total.
  EXPECT_EQ(totals, (std::vector<std::optional<std::uint64_t>>{std::nullopt, std::nullopt}));
}

TEST_F(HttpClient, AnUnsuccessfulDownloadKeepsOnlyTheStartOfItsAnswerAndWritesNothing) {
  struct Case {
    std::string name;
    ScriptedTransport::Step answer;
    std::string kept;
  };
  // One chunk is exactly 64 KiB, so the first fills the kept part and the repeats must add
  // nothing. Repeated 16 * 1024 times it comes to 1 GiB.
  ScriptedTransport::Step huge =
      ScriptedTransport::RespondInChunks(503, {std::string(64 * 1024, 'e')}, std::nullopt);
  huge.repeat = 16 * 1024;  // 1 GiB, never held whole
  const Case cases[] = {
      {"a small error page", ScriptedTransport::Respond(404, "no such release"), "no such release"},
      {"a 1 GiB error body", huge, std::string(kMaxErrorBody, 'e')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport_->Push(c.answer);
    int calls = 0;
    Target target;
    Result<Response> response =
        MakeClient()->Download(Context::Background(), Get(), target,
                               [&](std::uint64_t, std::optional<std::uint64_t>) { ++calls; });
    ASSERT_TRUE(response.ok()) << response.error().Message();
    EXPECT_EQ(response->status, c.answer.status);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not two bodies of up to 64
    // KiB.
    EXPECT_TRUE(response->body == c.kept) << response->body.size() << " bytes kept";
    // Twice the limit leaves room for the spare capacity a growing string may reserve, yet is far
    // below the full body.
    EXPECT_LE(response->body.capacity(), 2 * kMaxErrorBody) << "only the kept part was held";
    EXPECT_EQ(target.opens, 0);
    EXPECT_EQ(calls, 0);
  }
}

// Covers both sides of the retry rule in one download: the refused connection brought no response
// and is tried again, while the broken body followed a response and is final. The null progress
// callback must be accepted as well.
TEST_F(HttpClient, ADownloadRetriesBeforeAResponseAndDiscardsABodyThatBreaks) {
  transport_->Push(ScriptedTransport::Fail("refused"));
  transport_->Push(ScriptedTransport::BreakBody(200, "partial", "reset by peer"));
  Target target;
  Result<Response> response = MakeClient()->Download(Context::Background(), Get(), target, nullptr);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(transport_->Attempts().size(), 2u);
  EXPECT_EQ(target.state, Target::State::kDiscarded);
  EXPECT_EQ(target.text, "");
}

TEST_F(HttpClient, ATargetThatCannotBeOpenedFailsTheDownloadWithoutRetrying) {
  transport_->Push(ScriptedTransport::Respond(200, "data"));
  Target target;
  // Open runs once the 200 has arrived, so this local error counts as coming after a response.
  // Repeating the request is ruled out, and the target's own message must reach the caller.
  target.open_error = Error("create /no/such/folder/file.zip: no such file or directory");
  Result<Response> response = MakeClient()->Download(Context::Background(), Get(), target, nullptr);
  ASSERT_FALSE(response.ok());
  EXPECT_NE(response.error().Message().find("create /no/such/folder/file.zip"), std::string::npos)
      << response.error().Message();
  EXPECT_EQ(transport_->Attempts().size(), 1u);
}

}  // namespace
}  // namespace kelvarin::http
