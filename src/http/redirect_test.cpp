#include "http/redirect.hpp"

#include <gtest/gtest.h>

#include "http/body_sink.hpp"
#include "support/scripted_transport.hpp"

namespace kelvarin::http {
namespace {

using testing::ScriptedTransport;

ScriptedTransport::Step RedirectTo(int status, std::string location) {
  return ScriptedTransport::Respond(status, "moved", {{"Location", std::move(location)}});
}

class HttpRedirects : public ::testing::Test {
 protected:
  // Sends `request` through the redirect follower; the final answer lands in `sink_`.
  Status Send(const Request& request) {
    return FollowRedirects(hops_)->RoundTrip(Context::Background(), {request, std::nullopt, sink_});
  }
  std::vector<ScriptedTransport::RecordedAttempt> Hops() const { return hops_->Attempts(); }

  std::shared_ptr<ScriptedTransport> hops_ = std::make_shared<ScriptedTransport>();
  MemorySink sink_;
};

TEST_F(HttpRedirects, CredentialsGoOnlyToTheOriginFirstAsked) {
  struct Case {
    const char* location;
    bool keeps_credentials;
  };
  const Case cases[] = {
      {"/kelvarin/next", true},
      {"http://127.0.0.1:8080/elsewhere", true},
      {"http://localhost:8080/next", false},
      {"http://127.0.0.1:8081/next", false},
      {"https://127.0.0.1:8080/next", false},
      {"//other.test:8080/next", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    hops_ = std::make_shared<ScriptedTransport>();
    sink_ = MemorySink();
    hops_->Push(RedirectTo(302, c.location));
    hops_->Push(ScriptedTransport::Respond(200, "arrived"));
    const Request request{"GET",
                          "http://127.0.0.1:8080/kelvarin/start",
                          {{"Authorization", "Bearer device-secret"},
                           {"cookie", "session=1"},
                           {"X-Device-Id", "device-1"}},
                          ""};
    ASSERT_TRUE(Send(request).ok());
    const Response response = sink_.Take();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "arrived");
    const auto hops = Hops();
    ASSERT_EQ(hops.size(), 2u);
    const std::vector<Header>& sent = hops[1].request.headers;
    EXPECT_EQ(FindHeader(sent, "Authorization") != nullptr, c.keeps_credentials);
    EXPECT_EQ(FindHeader(sent, "Cookie") != nullptr, c.keeps_credentials);
    EXPECT_NE(FindHeader(sent, "X-Device-Id"), nullptr);
  }
}

TEST_F(HttpRedirects, CredentialsComeBackWithTheOrigin) {
  hops_->Push(RedirectTo(302, "https://cdn.test/a"));
  hops_->Push(RedirectTo(302, "https://api.test/b"));
  hops_->Push(ScriptedTransport::Respond(200, ""));
  ASSERT_TRUE(Send({"GET", "https://api.test/start", {{"Authorization", "Bearer t"}}, ""}).ok());
  const auto hops = Hops();
  ASSERT_EQ(hops.size(), 3u);
  EXPECT_EQ(FindHeader(hops[1].request.headers, "Authorization"), nullptr);
  const Header* back = FindHeader(hops[2].request.headers, "Authorization");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->value, "Bearer t");
}

TEST_F(HttpRedirects, MethodAndBodyFollowTheStatus) {
  struct Case {
    int status;
    const char* method;
    const char* next_method;
    bool keeps_body;
  };
  const Case cases[] = {
      {301, "POST", "GET", false},     {302, "POST", "GET", false}, {303, "POST", "GET", false},
      {303, "PUT", "GET", false},      {303, "HEAD", "HEAD", true}, {307, "POST", "POST", true},
      {308, "PUT", "PUT", true},       {302, "PUT", "PUT", true},   {301, "GET", "GET", true},
      {302, "DELETE", "DELETE", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    hops_ = std::make_shared<ScriptedTransport>();
    hops_->Push(RedirectTo(c.status, "/next"));
    hops_->Push(ScriptedTransport::Respond(200, ""));
    const std::string body = c.method == std::string("HEAD") ? "" : "rows";
    ASSERT_TRUE(
        Send({c.method, "https://api.test/start", {{"Content-Type", "application/json"}}, body})
            .ok());
    const auto hops = Hops();
    ASSERT_EQ(hops.size(), 2u);
    const Request& next = hops[1].request;
    EXPECT_EQ(next.url, "https://api.test/next");
    EXPECT_EQ(next.method, c.next_method);
    EXPECT_EQ(next.body, c.keeps_body ? body : "");
    EXPECT_EQ(FindHeader(next.headers, "Content-Type") != nullptr, c.keeps_body);
  }
}

TEST_F(HttpRedirects, ARedirectThatMayNotBeFollowedIsTheAnswer) {
  struct Case {
    const char* from;
    std::vector<Header> headers;
  };
  const Case cases[] = {
      {"https://api.test/start", {{"Location", "http://api.test/next"}}},
      {"https://api.test/start", {{"Location", "ftp://files.test/next"}}},
      {"https://api.test/start", {{"Location", "http://[::1/next"}}},
      {"https://api.test/start", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers.empty() ? "no Location" : c.headers[0].value);
    hops_ = std::make_shared<ScriptedTransport>();
    sink_ = MemorySink();
    hops_->Push(ScriptedTransport::Respond(302, "see there", c.headers));
    ASSERT_TRUE(Send({"GET", c.from, {}, ""}).ok());
    EXPECT_EQ(Hops().size(), 1u);
    const Response response = sink_.Take();
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.body, "see there");
  }
}

TEST_F(HttpRedirects, StopsAfterTenRedirects) {
  for (int i = 0; i <= kMaxRedirects; ++i) hops_->Push(RedirectTo(302, "/loop"));
  const Status sent = Send({"GET", "https://api.test/start", {}, ""});
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().Message(), "stopped after 10 redirects");
  EXPECT_TRUE(Is(sent.error(), kErrTooManyRedirects));
  EXPECT_EQ(Hops().size(), 11u);
  EXPECT_FALSE(sink_.begun());
}

TEST_F(HttpRedirects, TenRedirectsAreFollowed) {
  for (int i = 1; i <= kMaxRedirects; ++i) {
    std::string path(1, '/');  // appended: GCC 12 at -O3 misjudges "/" + std::string&&
    path += std::to_string(i);
    hops_->Push(RedirectTo(307, path));
  }
  hops_->Push(ScriptedTransport::Respond(200, "at last"));
  ASSERT_TRUE(Send({"GET", "https://api.test/0", {}, ""}).ok());
  EXPECT_EQ(Hops().back().request.url, "https://api.test/10");
  EXPECT_EQ(sink_.Take().body, "at last");
}

}  // namespace
}  // namespace kelvarin::http
