/*
 * Runs the poller against a fake backend and checks both sides of each exchange: what Fetch and
 * Report return, and which requests the backend recorded. The fixture builds a new backend, client
 * and poller for each of its tests, with a log kept in memory so that warnings and debug entries
 * can be counted. Tests that need a certain reply set it per path before the call. The last test
 * does without the fixture because it needs a poller with no logger.
 */
#include "command/poller.hpp"

#include <gtest/gtest.h>

#include "support/fake_backend.hpp"
#include "support/memory_log.hpp"
#include "support/no_retry_client.hpp"

namespace kelvarin::command {
namespace {

using testing::Answer;
using testing::FakeBackend;
namespace paths = testing::backend_path;

// The result URI given in SetUp, then the id cmd-7, then the "/result" suffix that Report appends.
constexpr char kResultPath[] = "/kelvarin-collector/agent/commands/cmd-7/result";

class PollerTest : public ::testing::Test {
 protected:
  // A fatal failure in here makes GoogleTest skip the test body, so the tests use backend_ and
  // poller_ without checking for null.
  void SetUp() override {
    auto started = FakeBackend::Start();
    ASSERT_TRUE(started.ok()) << started.error().Message();
    backend_ = std::move(*started);
    auto client = testing::NoRetryPlatformClient();
    ASSERT_TRUE(client.ok()) << client.error().Message();
    client_ = *client;
    poller_ = std::make_unique<Poller>(
        backend::Requester(client_, std::make_shared<SystemClock>()), log_.logger,
        PollerSettings{backend_->BaseUrl(), std::string(paths::kCommandsPending),
                       "/kelvarin-collector/agent/commands", "device-token"});
  }

  // Members are destroyed in reverse order: the poller goes first, while the client, the backend
  // and the log still exist.
  testing::TestLogger log_ = testing::MakeTestLogger();
  std::unique_ptr<FakeBackend> backend_;
  std::shared_ptr<http::Client> client_;
  std::unique_ptr<Poller> poller_;
};

TEST_F(PollerTest, FetchAsksForThePendingCommandsWithTheBearerToken) {
  backend_->SetAnswer(paths::kCommandsPending,
                      Answer::Json(200, R"({"status":"ok","ingest_enabled":false,"data":[)"
                                        R"({"command_id":"c1","type":"sync-now","args":{"x":1}},)"
                                        R"({"command_id":"c2","type":"restart"}]})"));
  auto commands = poller_->Fetch(Context::Background());
  ASSERT_TRUE(commands.ok()) << commands.error().Message();
  ASSERT_EQ(commands->Data.size(), 2u);
  EXPECT_EQ(commands->Data[0].CommandID, "c1");
  EXPECT_EQ(commands->Data[1].Type, "restart");
  // Compared as an optional, so an explicit false passes and a missing ingest_enabled would fail.
  EXPECT_EQ(commands->IngestEnabled, std::optional<bool>(false));

  const auto requests = backend_->RequestsTo(paths::kCommandsPending);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].HeaderValue("Authorization"), "Bearer device-token");
}

TEST_F(PollerTest, ReportPostsTheOutcomeLeavingOutEmptyTexts) {
  struct Case {
    models::CommandResult result;
    std::string body;
  };
  // An empty result or error text must drop its key from the body rather than send an empty
  // string.
  const Case cases[] = {
      {{"done", "", ""}, R"({"status":"done"})"},
      {{"in_progress", "restart scheduled", ""},
       R"({"status":"in_progress","result":"restart scheduled"})"},
      {{"failed", "", "ingestion is disabled"},
       R"({"status":"failed","error":"ingestion is disabled"})"},
  };
  for (const Case& c : cases) {
    const Status reported = poller_->Report(Context::Background(), "cmd-7", c.result);
    ASSERT_TRUE(reported.ok()) << reported.error().Message();
  }
  // No answer is set for this path; the test relies on the fake replying 200 by default. It also
  // relies on requests being listed in the order they were sent, since request i is compared with
  // case i.
  const auto requests = backend_->RequestsTo(kResultPath);
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].body, cases[i].body);
    EXPECT_EQ(requests[i].HeaderValue("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(requests[i].HeaderValue("Authorization"), "Bearer device-token");
  }
  const auto reported = log_.log->WithMessage("command result reported");
  ASSERT_EQ(reported.size(), std::size(cases));
  // Entry 1 belongs to the second case, the "in_progress" one.
  EXPECT_EQ(reported[1]["command_id"], "cmd-7");
  EXPECT_EQ(reported[1]["result_status"], "in_progress");
  EXPECT_EQ(reported[1]["status_code"], 200);
}

// The id comes from the backend: whatever it holds, it is one path segment of the same path on
// both builds, so every id can be reported and none moves the report elsewhere.
TEST_F(PollerTest, TheCommandIdIsOneEscapedPathSegment) {
  // Each pair is a raw id and the segment expected on the wire. Dots stay as they are inside a
  // longer id, as in "..%2F..%2Fingest", but an id that is just ".." becomes "%2E%2E", since a
  // bare ".." segment would mean the parent path. The last id shows that UTF-8 is escaped byte by
  // byte and that a percent sign is itself escaped.
  const std::pair<std::string, std::string> cases[] = {
      {"cmd-7_a.b~", "cmd-7_a.b~"},         {"a b", "a%20b"}, {"line\nbreak", "line%0Abreak"},
      {"../../ingest", "..%2F..%2Fingest"}, {"..", "%2E%2E"}, {"?x=1#f", "%3Fx%3D1%23f"},
      {"\xC3\xA9%", "%C3%A9%25"},
  };
  for (const auto& [id, segment] : cases) {
    const Status reported = poller_->Report(Context::Background(), id, {"done", "", ""});
    ASSERT_TRUE(reported.ok()) << id << ": " << reported.error().Message();
    EXPECT_EQ(
        backend_->RequestsTo("/kelvarin-collector/agent/commands/" + segment + "/result").size(),
        1u)
        << id;
  }
  // Seven ids must give seven requests in total, which together with the check per path proves
  // that no report landed anywhere else.
  EXPECT_EQ(backend_->Requests().size(), std::size(cases));
}

TEST_F(PollerTest, FailuresCarryTheirTexts) {
  struct Case {
    const char* name;
    Answer answer;
    std::string fetch_error;  // the whole text, or its start when it ends in "*"
    std::string report_error;
  };
  // The three cases stop at different stages: a refused status, an accepted status with a bad
  // body, and a connection dropped before a response.
  const Case cases[] = {
      {"rejected", Answer::Json(503, "{}"), "fetch commands: unexpected status 503",
       "report command cmd-7: unexpected status 503"},
      {"not json", Answer::Json(200, "not json"), "decode commands: *", ""},
      {"dropped", Answer{.drop = true}, "fetch commands: *", "report command cmd-7: *"},
  };
  // With a trailing star only the start must match: "decode commands: *" accepts any text that
  // begins with "decode commands: ". This leaves the wording of the parser and the transport open.
  const auto matches = [](const std::string& text, const std::string& expected) {
    if (!expected.ends_with("*")) return text == expected;
    return text.starts_with(expected.substr(0, expected.size() - 1));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend_->SetAnswer(paths::kCommandsPending, c.answer);
    backend_->SetAnswer(paths::kCommandResult, c.answer);
    auto fetched = poller_->Fetch(Context::Background());
    ASSERT_FALSE(fetched.ok());
    EXPECT_TRUE(matches(fetched.error().Message(), c.fetch_error)) << fetched.error().Message();
    // Report does not read the response body, so the "not json" answer with status 200 counts as a
    // success and there is no error to compare.
    if (c.report_error.empty()) continue;
    const Status reported = poller_->Report(Context::Background(), "cmd-7", {"done", "", ""});
    ASSERT_FALSE(reported.ok());
    EXPECT_TRUE(matches(reported.error().Message(), c.report_error)) << reported.error().Message();
  }
  // Only the 503 case reaches the status check that warns; the other two fail after it or before
  // it. Hence one warning for each method, not three.
  const auto fetch_warnings = log_.log->WithMessage("fetch commands returned unexpected status");
  ASSERT_EQ(fetch_warnings.size(), 1u);
  EXPECT_EQ(fetch_warnings[0]["status_code"], 503);
  const auto report_warnings = log_.log->WithMessage("report command returned unexpected status");
  ASSERT_EQ(report_warnings.size(), 1u);
  EXPECT_EQ(report_warnings[0]["command_id"], "cmd-7");
}

// The 500 answer steers Fetch into the branch that logs a warning, so a null logger passed through
// unchanged would be dereferenced here.
TEST(PollerWithoutLoggerTest, LogsNothingAndStillWorks) {
  auto started = FakeBackend::Start();
  ASSERT_TRUE(started.ok()) << started.error().Message();
  auto client = http::Client::New("", "kelvarin-collector/test");
  ASSERT_TRUE(client.ok());
  (*started)->SetAnswer(paths::kCommandsPending, Answer::Json(500, "{}"));
  const Poller poller(backend::Requester(*client, std::make_shared<SystemClock>()), nullptr,
                      {(*started)->BaseUrl(), std::string(paths::kCommandsPending), "/r", "t"});
  EXPECT_FALSE(poller.Fetch(Context::Background()).ok());
}

}  // namespace
}  // namespace kelvarin::command
