/*
 * Runs the enrollment client against a fake backend over HTTP, and the environment file rewrite
 * against a writer that keeps the text in memory. The client tests check what is sent, how each
 * kind of answer maps to an error message, and that invalid input sends nothing. The rewrite test
 * compares the exact text, including entry order and line endings.
 */
#include "enroll/client.hpp"

#include <gtest/gtest.h>

#include "support/fake_backend.hpp"
#include "support/memory_log.hpp"

namespace kelvarin::enroll {
namespace {

using testing::Answer;
namespace paths = testing::backend_path;

class EnrollClientTest : public ::testing::Test {
 protected:
  // The backend must be running first, since the client takes its base URL. The empty EnrollURI
  // makes the client use its default path, which is where the fake backend expects the request.
  void SetUp() override {
    backend_ = std::move(testing::FakeBackend::Start().value());
    client_.emplace(Client{
        backend_->BaseUrl(), "",
        backend::Requester(http::Client::New("", "ua").value(), std::make_shared<SystemClock>()),
        log_.logger});
  }

  testing::TestLogger log_ = testing::MakeTestLogger();
  std::unique_ptr<testing::FakeBackend> backend_;
  std::optional<Client> client_;
  const Request request_{"uuid-1", "host", "host", "host"};
};

TEST_F(EnrollClientTest, ExchangesTheTokenWithOnePost) {
  Result<std::string> token = client_->Enroll(Context::Background(), "enroll-tok", request_);
  ASSERT_TRUE(token.ok()) << token.error().Message();
  EXPECT_EQ(*token, backend_->DeviceToken("enrolled-device"));
  const auto posts = backend_->RequestsTo(paths::kEnroll);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].HeaderValue("Authorization"), "Bearer enroll-tok");
  EXPECT_EQ(posts[0].HeaderValue("Content-Type"), "application/json");
  EXPECT_EQ(
      posts[0].body,
      R"({"uuid":"uuid-1","hostname":"host","computer_name":"host","local_hostname":"host"})");
  EXPECT_EQ(log_.log->WithMessage("enroll request started").at(0)["url"], backend_->BaseUrl());
}

TEST_F(EnrollClientTest, AnswersOtherThanATokenFail) {
  // Each answer is paired with the start of its expected message. Messages ending in a colon and
  // space are followed by a wrapped cause, which is why the comparison below is by prefix.
  const std::pair<Answer, std::string> cases[] = {
      {Answer::Json(201, R"({"token":"t"})"), "enrollment failed with status: 201"},
      {Answer::Json(401, "{}"), "invalid or expired enrollment token"},
      {Answer::Json(403, "{}"), "invalid or expired enrollment token"},
      {Answer::Json(200, R"({"token":""})"), "enrollment response contained an empty token"},
      {Answer::Json(200, "not json"), "failed to decode enrollment response: "},
      {Answer::Json(200, R"({"token":"t\r\nHTTPS_PROXY=http://evil:8080"})"),
       "enrollment response contained an invalid token: "},
      {Answer::Json(200, R"({"token":"t\u0000x"})"),
       "enrollment response contained an invalid token: "},
  };
  for (const auto& [answer, message] : cases) {
    // Replaces the answer for the enroll path on each pass, so one backend and one client serve
    // every case.
    backend_->SetAnswer(paths::kEnroll, answer);
    Result<std::string> token = client_->Enroll(Context::Background(), "t", request_);
    ASSERT_FALSE(token.ok()) << message;
    EXPECT_TRUE(token.error().Message().starts_with(message)) << token.error().Message();
  }
  // The 401 and the 403 case each leave one such record; no other case may.
  EXPECT_EQ(log_.log->WithMessage("enroll rejected: invalid or expired token").size(), 2u);
}

TEST_F(EnrollClientTest, EmptyUuidSendsNothing) {
  // A default Request has an empty UUID, which is refused before the backend is contacted.
  Result<std::string> token = client_->Enroll(Context::Background(), "t", Request{});
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error().Message(), "uuid is required for enrollment");
  EXPECT_TRUE(backend_->Requests().empty());
}

// Keeps the last text it was given, so a test can tell from an empty string that no write took
// place.
class CapturingWriter final : public EnvironmentFileWriter {
 public:
  Status WriteEnvironmentFile(const std::string& text) override {
    written = text;
    return {};
  }
  std::string written;
};

TEST(WriteDeviceTokenTest, RewritesTheStoredEntries) {
  CapturingWriter writer;
  // With no stored entries, the result holds just the two new ones, sorted by key and ended with
  // CRLF.
  ASSERT_TRUE(WriteDeviceToken(writer, {}, "dev", "https://api.example/kelvarin").ok());
  EXPECT_EQ(writer.written, "KELVARIN_API_BASE_URL=https://api.example/kelvarin\r\nTOKEN=dev\r\n");

  const config::EnvPairs stored = {{"LOG_LEVEL", "debug"},
                                   {"TOKEN", "old"},
                                   {"KELVARIN_ENROLL_TOKEN", "e"},
                                   {"ENROLL_TOKEN", "e"}};
  // The old TOKEN is replaced, both enrollment tokens vanish and LOG_LEVEL is carried over
  // untouched.
  ASSERT_TRUE(WriteDeviceToken(writer, stored, "dev", "https://b/kelvarin").ok());
  EXPECT_EQ(writer.written,
            "KELVARIN_API_BASE_URL=https://b/kelvarin\r\nLOG_LEVEL=debug\r\nTOKEN=dev\r\n");
  EXPECT_EQ(stored.at("TOKEN"), "old") << "the caller's entries are not changed";

  // Cleared so that leftovers from the successful write above cannot hide a missing or unexpected
  // write below.
  writer.written.clear();
  // A line break inside a value would start a second entry in the file, so formatting must fail.
  // The first call has the break in the new token, the second in a value that was already stored.
  EXPECT_FALSE(WriteDeviceToken(writer, stored, "dev\r\nCA_CERT_PATH=x", "https://b").ok());
  EXPECT_FALSE(WriteDeviceToken(writer, {{"LOG_LEVEL", "a\nB=1"}}, "dev", "https://b").ok());
  EXPECT_TRUE(writer.written.empty()) << "nothing is written";
}

}  // namespace
}  // namespace kelvarin::enroll
