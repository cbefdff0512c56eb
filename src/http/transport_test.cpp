// The platform transport (libcurl on Linux, WinHTTP under Wine) against the loopback fake
// backend, plain and behind the TLS front.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>

#include "base/path.hpp"
#include "http/ca_file.hpp"
#include "http/client.hpp"
#include "http/platform_transport.hpp"
#include "support/certificate_fixtures.hpp"
#include "support/fake_backend.hpp"
#include "support/test_paths.hpp"
#include "support/text_target.hpp"
#include "support/tls_frontend.hpp"
#include "support/wine.hpp"

namespace kelvarin::http {
namespace {

using std::chrono::nanoseconds;
using testing::Answer;
using testing::FakeBackend;
namespace backend_path = testing::backend_path;

// Counts the attempts that reach the real transport.
class CountingTransport final : public Transport {
 public:
  explicit CountingTransport(std::shared_ptr<Transport> inner) : inner_(std::move(inner)) {}
  Status RoundTrip(const Context& ctx, const Attempt& attempt) override {
    ++attempts;
    return inner_->RoundTrip(ctx, attempt);
  }
  Status SupportsProxy(std::string_view proxy) const override {
    return inner_->SupportsProxy(proxy);
  }
  std::atomic<int> attempts{0};

 private:
  std::shared_ptr<Transport> inner_;
};

class HttpTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::unique_ptr<FakeBackend>> started = FakeBackend::Start();
    ASSERT_TRUE(started.ok()) << started.error().Message();
    backend_ = std::move(*started);
  }

  // A client on the platform transport whose waits are recorded, not slept.
  std::shared_ptr<Client> MakeClient(std::vector<std::string> extra_roots = {},
                                     platform::EnvironmentMap environment = {}) {
    Result<std::shared_ptr<Transport>> transport =
        NewPlatformTransport({"kelvarin-collector/test", std::move(extra_roots), connect_timeout_});
    EXPECT_TRUE(transport.ok()) << transport.error().Message();
    counter_ = std::make_shared<CountingTransport>(std::move(*transport));
    RetryOptions retry;
    retry.sleep = [this](nanoseconds wait) { waits_.push_back(wait); };
    return Client::NewWithTransport(counter_, "kelvarin-collector/test", retry,
                                    [environment] { return environment; });
  }

  std::string Api(std::string_view path) const { return backend_->BaseUrl() + std::string(path); }

  std::unique_ptr<FakeBackend> backend_;
  std::shared_ptr<CountingTransport> counter_;
  std::vector<nanoseconds> waits_;
  std::chrono::milliseconds connect_timeout_{10'000};
};

TEST_F(HttpTransport, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  Answer answer = Answer::Json(201, R"({"status":"success"})");
  answer.headers.push_back({"X-Answer", "yes"});
  backend_->SetAnswer(backend_path::kIngest, answer);
  auto client = MakeClient();
  client->SetCommonHeader("X-Device-Id", "device-1");
  Result<Response> response =
      client->Do(Context::Background(),
                 {"POST",
                  Api(backend_path::kIngest) + "?batch=1",
                  {{"Authorization", "Bearer token-1"}, {"Content-Type", "application/json"}},
                  R"({"results":[]})"});
  ASSERT_TRUE(response.ok()) << response.error().Message();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, R"({"status":"success"})");
  EXPECT_EQ(response->HeaderValue("x-answer"), "yes");
  EXPECT_EQ(response->HeaderValue("Content-Type"), "application/json");

  const auto requests = backend_->RequestsTo(backend_path::kIngest);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].query, "batch=1");
  EXPECT_EQ(requests[0].body, R"({"results":[]})");
  EXPECT_EQ(requests[0].HeaderValue("Authorization"), "Bearer token-1");
  EXPECT_EQ(requests[0].HeaderValue("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].HeaderValue("User-Agent"), "kelvarin-collector/test");
  EXPECT_EQ(requests[0].HeaderValue("X-Device-Id"), "device-1");
  EXPECT_EQ(requests[0].HeaderValue("Expect"), "");
}

TEST_F(HttpTransport, EveryMethodArrivesAsSent) {
  auto client = MakeClient();
  struct Case {
    const char* method;
    std::string body;
  };
  const Case cases[] = {{"GET", ""},     {"POST", "{}"},     {"POST", ""},
                        {"PUT", "data"}, {"PATCH", "patch"}, {"DELETE", ""}};
  for (const Case& c : cases) {
    Result<Response> response =
        client->Do(Context::Background(), {c.method, Api("/echo"), {}, c.body});
    ASSERT_TRUE(response.ok()) << c.method << ": " << response.error().Message();
    EXPECT_EQ(response->status, 404) << c.method;
    const auto requests = backend_->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().method, c.method);
    EXPECT_EQ(requests.back().body, c.body) << c.method;
  }
}

TEST_F(HttpTransport, FollowsRedirectsAndKeepsCookies) {
  Answer redirect{
      302, "",    {{"Location", backend_->BaseUrl() + "/target"}, {"Set-Cookie", "s=abc; Path=/"}},
      {},  false, {}};
  backend_->SetAnswer("/start", redirect);
  backend_->SetAnswer("/target", Answer::Json(200, "arrived"));
  auto client = MakeClient();
  Result<Response> response = client->Do(Context::Background(), {"GET", Api("/start"), {}, ""});
  ASSERT_TRUE(response.ok()) << response.error().Message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "arrived");
  ASSERT_TRUE(client->Do(Context::Background(), {"GET", Api("/target"), {}, ""}).ok());
  const auto arrivals = backend_->RequestsTo("/target");
  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_EQ(arrivals[0].HeaderValue("Cookie"), "s=abc");
  EXPECT_EQ(arrivals[1].HeaderValue("Cookie"), "s=abc");
}

TEST_F(HttpTransport, ARedirectLoopEndsTheRequestWithoutRetries) {
  backend_->SetAnswer("/loop",
                      {302, "", {{"Location", backend_->BaseUrl() + "/loop"}}, {}, false, {}});
  Result<Response> response =
      MakeClient()->Do(Context::Background(), {"GET", Api("/loop"), {}, ""});
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().Message(), "GET " + Api("/loop") + ": stopped after 10 redirects");
  EXPECT_EQ(backend_->RequestsTo("/loop").size(), 11u);
  EXPECT_EQ(counter_->attempts, 1);
  EXPECT_TRUE(waits_.empty());
}

TEST_F(HttpTransport, ARedirectTakesTheTokenOnlyToTheOriginFirstAsked) {
  Result<std::unique_ptr<FakeBackend>> other = FakeBackend::Start();
  ASSERT_TRUE(other.ok()) << other.error().Message();
  struct Case {
    const char* name;
    FakeBackend* lands_on;
    std::string root;
    const char* method;
    bool keeps_token;
  };
  const Case cases[] = {
      {"another host", backend_.get(), "http://localhost:" + std::to_string(backend_->port()),
       "GET", false},
      {"another port", other->get(), (*other)->RootUrl(), "GET", false},
      {"the same origin", backend_.get(), backend_->RootUrl(), "GET", true},
      {"a post, to the same origin", backend_.get(), backend_->RootUrl(), "POST", true},
  };
  auto client = MakeClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend_->SetAnswer(
        "/start", Answer{.status = 302, .headers = {{"Location", c.root + "/kelvarin/target"}}});
    c.lands_on->SetAnswer("/target", Answer::Json(200, "arrived"));
    const std::string body = c.method == std::string("POST") ? "rows" : "";
    Result<Response> response =
        client->Do(Context::Background(),
                   {c.method, Api("/start"), {{"Authorization", "Bearer device-secret"}}, body});
    ASSERT_TRUE(response.ok()) << response.error().Message();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "arrived");
    const auto arrivals = c.lands_on->RequestsTo("/target");
    ASSERT_FALSE(arrivals.empty());
    EXPECT_EQ(arrivals.back().method, "GET");
    EXPECT_EQ(arrivals.back().HeaderValue("Authorization"),
              c.keeps_token ? "Bearer device-secret" : "");
  }
}

TEST_F(HttpTransport, A503IsAnAnswerNotARetry) {
  backend_->SetAnswer(backend_path::kCatalogs, Answer::Json(503, "busy"));
  Result<Response> response =
      MakeClient()->Do(Context::Background(), {"GET", Api(backend_path::kCatalogs), {}, ""});
  ASSERT_TRUE(response.ok()) << response.error().Message();
  EXPECT_EQ(response->status, 503);
  EXPECT_EQ(response->body, "busy");
  EXPECT_EQ(backend_->Requests().size(), 1u);
  EXPECT_EQ(counter_->attempts.load(), 1);
  EXPECT_TRUE(waits_.empty());
}

TEST_F(HttpTransport, ARefusedConnectionIsTriedSixTimes) {
  const Result<std::uint16_t> port = testing::ClosedLoopbackPort();
  ASSERT_TRUE(port.ok());
  const std::string url = "http://127.0.0.1:" + std::to_string(*port) + "/kelvarin/x";
  Result<Response> response = MakeClient()->Do(Context::Background(), {"GET", url, {}, ""});
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(counter_->attempts.load(), 6);
  EXPECT_EQ(waits_.size(), 5u);
  EXPECT_TRUE(
      response.error().Message().starts_with("GET " + url + " giving up after 6 attempts: "))
      << response.error().Message();
}

TEST_F(HttpTransport, ADroppedConnectionIsRetried) {
  Answer drop;
  drop.drop = true;
  backend_->QueueAnswers(backend_path::kCommandsPending, {drop});
  Result<Response> response =
      MakeClient()->Do(Context::Background(), {"GET", Api(backend_path::kCommandsPending), {}, ""});
  ASSERT_TRUE(response.ok()) << response.error().Message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(backend_->RequestsTo(backend_path::kCommandsPending).size(), 2u);
  EXPECT_EQ(waits_.size(), 1u);
}

TEST_F(HttpTransport, AnAnswerCutShortAfterItsHeadIsNotSentAgain) {
  // The server answered, and may have stored the upload: a second attempt could store it twice.
  for (const std::size_t body_bytes_sent : {std::size_t{0}, std::size_t{4}}) {
    SCOPED_TRACE(body_bytes_sent);
    Answer cut = Answer::Json(201, R"({"stored": true})");
    cut.cut_after = body_bytes_sent;
    backend_->QueueAnswers(backend_path::kIngest, {cut});
    const std::size_t before = backend_->RequestsTo(backend_path::kIngest).size();
    Result<Response> response = MakeClient()->Do(
        Context::Background(), {"POST", Api(backend_path::kIngest), {}, "collected rows"});
    EXPECT_FALSE(response.ok());
    EXPECT_EQ(backend_->RequestsTo(backend_path::kIngest).size(), before + 1);
  }
  EXPECT_TRUE(waits_.empty());
}

TEST_F(HttpTransport, CancellationAbortsATransferInFlight) {
  Answer stall = Answer::Json(200, std::string(100'000, 'x'));
  stall.stall_after = 1000;
  backend_->SetAnswer("/stall", stall);
  auto client = MakeClient();
  const Context ctx = Context::Background().WithCancel();
  testing::TextTarget target;
  std::promise<void> first_bytes;
  std::atomic<bool> signalled{false};
  auto download = std::async(std::launch::async, [&] {
    return client->Download(ctx, {"GET", Api("/stall"), {}, ""}, target,
                            [&](std::uint64_t, std::optional<std::uint64_t>) {
                              if (!signalled.exchange(true)) first_bytes.set_value();
                            });
  });
  const bool arrived =
      first_bytes.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  ctx.Cancel();
  Result<Response> response = download.get();
  EXPECT_TRUE(arrived) << "the first bytes of the body never reached the sink";
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(Is(response.error(), kErrCanceled)) << response.error().Message();
  EXPECT_EQ(counter_->attempts.load(), 1);
  EXPECT_EQ(target.state, testing::TextTarget::State::kDiscarded);
}

TEST_F(HttpTransport, ADeadlineAbortsAStalledAnswer) {
  Answer stall = Answer::Json(200, "never complete");
  stall.stall_after = 0;
  backend_->SetAnswer("/stall", stall);
  const Context ctx = Context::Background().WithTimeout(std::chrono::milliseconds(300));
  Result<Response> response = MakeClient()->Do(ctx, {"GET", Api("/stall"), {}, ""});
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(Is(response.error(), kErrDeadlineExceeded)) << response.error().Message();
  EXPECT_EQ(counter_->attempts.load(), 1);
}

TEST_F(HttpTransport, DownloadsWithProgress) {
  std::string body(300'000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
  backend_->SetAnswer("/osquery.msi", Answer{.status = 200, .body = body});
  testing::TextTarget target;
  std::vector<std::uint64_t> done;
  std::optional<std::uint64_t> total;
  Result<Response> response =
      MakeClient()->Download(Context::Background(), {"GET", Api("/osquery.msi"), {}, ""}, target,
                             [&](std::uint64_t bytes, std::optional<std::uint64_t> announced) {
                               done.push_back(bytes);
                               total = announced;
                             });
  ASSERT_TRUE(response.ok()) << response.error().Message();
  EXPECT_EQ(response->status, 200);
  ASSERT_FALSE(done.empty());
  EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
  EXPECT_EQ(done.back(), body.size());
  EXPECT_EQ(total, body.size());
  EXPECT_TRUE(target.text == body);
  EXPECT_EQ(target.state, testing::TextTarget::State::kFinished);
}

TEST_F(HttpTransport, ATlsHandshakeThatNeverEndsIsCutOffAtItsLimit) {
  // The system completes the connection; nobody ever answers the client's hello.
  Result<testing::Socket> silent = testing::ListenLoopback(0);
  ASSERT_TRUE(silent.ok()) << silent.error().Message();
  const std::uint16_t port = testing::LocalPort(*silent).value();
  connect_timeout_ = std::chrono::milliseconds(300);
  // Without the limit only this deadline, far above six handshake limits, would end it.
  const Context ctx = Context::Background().WithTimeout(std::chrono::seconds(30));
  Result<Response> response = MakeClient()->Do(
      ctx, {"GET", "https://localhost:" + std::to_string(port) + "/kelvarin/x", {}, ""});
  ASSERT_FALSE(response.ok());
  EXPECT_FALSE(Is(response.error(), kErrDeadlineExceeded)) << response.error().Message();
  EXPECT_EQ(counter_->attempts.load(), 6);
  std::cout << "[ cut off ] " << response.error().Message() << "\n";
}

TEST_F(HttpTransport, HttpGoesThroughTheProxyOfTheEnvironment) {
  auto client = MakeClient({}, {{"HTTP_PROXY", backend_->RootUrl()}});
  // backend.test does not resolve: only a proxy can answer for it.
  const std::string url = "http://backend.test/kelvarin" + std::string(backend_path::kCatalogs);
  Result<Response> response = client->Do(Context::Background(), {"GET", url, {}, ""});
  ASSERT_TRUE(response.ok()) << response.error().Message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, testing::kDefaultCatalogBody);
  const auto requests = backend_->RequestsTo(backend_path::kCatalogs);
  ASSERT_EQ(requests.size(), 1u);
  // The absolute form, as a proxy receives it (WinHTTP spells out the default port).
  EXPECT_TRUE(requests[0].target.starts_with("http://backend.test")) << requests[0].target;
}

// "proxy user" / "p@ss:word", percent-encoded in the URL, as Basic credentials.
constexpr std::string_view kProxyUserInfo = "proxy%20user:p%40ss%3Aword";
constexpr std::string_view kProxyBasic = "Basic cHJveHkgdXNlcjpwQHNzOndvcmQ=";

TEST_F(HttpTransport, AProxyGetsTheCredentialsOfItsUrl) {
  backend_->RequireProxyAuthorization(std::string(kProxyBasic));
  const std::string proxy =
      "http://" + std::string(kProxyUserInfo) + "@127.0.0.1:" + std::to_string(backend_->port());
  auto client = MakeClient({}, {{"HTTP_PROXY", proxy}});
  const std::string url = "http://backend.test/kelvarin" + std::string(backend_path::kIngest);
  Result<Response> response =
      client->Do(Context::Background(), {"POST", url, {}, "collected rows"});
  ASSERT_TRUE(response.ok()) << response.error().Message();
  EXPECT_EQ(response->status, 200);
  const auto requests = backend_->RequestsTo(backend_path::kIngest);
  ASSERT_FALSE(requests.empty());
  // Asked without credentials first or not, the request that passed carried them.
  EXPECT_EQ(requests.back().HeaderValue("Proxy-Authorization"), kProxyBasic);
  EXPECT_EQ(requests.back().body, "collected rows");
  EXPECT_EQ(counter_->attempts.load(), 1);
}

TEST_F(HttpTransport, AProxyThatRefusesTheCredentialsAnswers407) {
  backend_->RequireProxyAuthorization("Basic c29tZW9uZTplbHNl");
  const std::string proxy =
      "http://" + std::string(kProxyUserInfo) + "@127.0.0.1:" + std::to_string(backend_->port());
  auto client = MakeClient({}, {{"HTTP_PROXY", proxy}});
  Result<Response> response = client->Do(
      Context::Background(),
      {"GET", "http://backend.test/kelvarin" + std::string(backend_path::kCatalogs), {}, ""});
  ASSERT_TRUE(response.ok()) << response.error().Message();
  EXPECT_EQ(response->status, 407);
  EXPECT_EQ(counter_->attempts.load(), 1);
}

TEST_F(HttpTransport, ProxyCredentialsNeverShowInErrors) {
  const Result<std::uint16_t> closed = testing::ClosedLoopbackPort();
  ASSERT_TRUE(closed.ok());
  struct Case {
    const char* name;
    std::string proxy;
    int attempts;
    std::string says;
  };
  const Case cases[] = {
      {"unreachable", "http://agent:s3cr%65t@127.0.0.1:" + std::to_string(*closed), 6,
       "giving up after 6 attempts"},
      {"malformed", "http://agent:s3cr%65t@proxy.test:port", 0,
       R"(invalid proxy URL "http://***@proxy.test:port": invalid port in https_proxy)"},
      {"unknown scheme", "gopher://agent:s3cr%65t@proxy.test:70", 0,
       R"(unsupported proxy scheme "gopher" in https_proxy)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = MakeClient({}, {{"https_proxy", c.proxy}});
    Result<Response> response =
        client->Do(Context::Background(), {"GET", "https://backend.test/kelvarin/x", {}, ""});
    ASSERT_FALSE(response.ok());
    const std::string& message = response.error().Message();
    EXPECT_EQ(counter_->attempts.load(), c.attempts) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    for (const char* secret : {"agent", "s3cr"}) {
      EXPECT_EQ(message.find(secret), std::string::npos) << message;
    }
  }
}

TEST_F(HttpTransport, LoopbackNeverGoesThroughAProxy) {
  const Result<std::uint16_t> dead_proxy = testing::ClosedLoopbackPort();
  ASSERT_TRUE(dead_proxy.ok());
  auto client = MakeClient({}, {{"HTTP_PROXY", "http://127.0.0.1:" + std::to_string(*dead_proxy)}});
  Result<Response> response =
      client->Do(Context::Background(), {"GET", Api(backend_path::kConfigs), {}, ""});
  ASSERT_TRUE(response.ok()) << response.error().Message();
  EXPECT_EQ(response->status, 200);
}

class HttpTransportTls : public HttpTransport {
 protected:
  void SetUp() override {
    HttpTransport::SetUp();
    if (HasFatalFailure()) return;
    Result<std::unique_ptr<testing::TlsFrontend>> front =
        testing::TlsFrontend::Start(backend_->port());
    ASSERT_TRUE(front.ok()) << front.error().Message();
    front_ = std::move(*front);
  }

  std::vector<std::string> TestCaRoots() { return CaFileRoots(front_->ca_pem()); }

  std::vector<std::string> CaFileRoots(const std::string& pem) {
    const std::string path = scratch_.File("ca.pem");
    std::ofstream(PathFromUtf8(path), std::ios::binary) << "# test CA, followed by noise\n"
                                                        << pem << "not a certificate\n";
    Result<std::vector<std::string>> roots = LoadCaCertificates(path);
    EXPECT_TRUE(roots.ok()) << roots.error().Message();
    return roots.ok() ? *roots : std::vector<std::string>{};
  }

  // By name: Wine's certificate checks match DNS names only, not the IP address entry.
  std::string SecureApi(std::string_view path, std::string_view host = "localhost") const {
    return front_->Url(host) + "/kelvarin" + std::string(path);
  }

  testing::ScratchDir scratch_;
  std::unique_ptr<testing::TlsFrontend> front_;
};

TEST_F(HttpTransportTls, TrustsAServerSignedByTheCaFile) {
  // Where "/" leads must not matter (WinHTTP's probe asks there and stays).
  backend_->SetAnswer(
      "/",
      Answer{.status = 302, .body = "", .headers = {{"Location", "https://elsewhere.test:1/"}}});
  // Any authority of the file anchors the chain: its root, or only the intermediate.
  for (const std::string* anchor : {&front_->ca_pem(), &front_->intermediate_pem()}) {
    SCOPED_TRACE(anchor == &front_->ca_pem() ? "root" : "intermediate");
    const std::size_t before = backend_->RequestsTo(backend_path::kCatalogs).size();
    auto client = MakeClient(CaFileRoots(*anchor));
    for (int i = 0; i < 2; ++i) {  // the second request may reuse the verified connection
      Result<Response> response =
          client->Do(Context::Background(), {"GET", SecureApi(backend_path::kCatalogs), {}, ""});
      ASSERT_TRUE(response.ok()) << response.error().Message();
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->body, testing::kDefaultCatalogBody);
    }
    EXPECT_EQ(backend_->RequestsTo(backend_path::kCatalogs).size(), before + 2);
    EXPECT_EQ(counter_->attempts.load(), 2);
  }
}

TEST_F(HttpTransportTls, RejectsAnAnchoredServerWhoseCertificateNamesAnotherHost) {
  backend_->SetTunnelPort(front_->port());  // elsewhere.test reaches the front through the proxy
  for (const std::string* anchor : {&front_->ca_pem(), &front_->intermediate_pem()}) {
    SCOPED_TRACE(anchor == &front_->ca_pem() ? "root" : "intermediate");
    auto client = MakeClient(CaFileRoots(*anchor), {{"HTTPS_PROXY", backend_->RootUrl()}});
    Result<Response> response =
        client->Do(Context::Background(), {"GET",
                                           SecureApi(backend_path::kCatalogs, "elsewhere.test"),
                                           {{"Authorization", "Bearer device-secret"}},
                                           ""});
    ASSERT_FALSE(response.ok());
    std::cout << "[ rejected ] " << response.error().Message() << "\n";
  }
  EXPECT_TRUE(backend_->RequestsTo(backend_path::kCatalogs).empty());
}

TEST_F(HttpTransportTls, RejectsTheServerWithoutTheCaFile) {
  Result<Response> response =
      MakeClient()->Do(Context::Background(), {"GET", SecureApi(backend_path::kCatalogs), {}, ""});
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(counter_->attempts.load(), 6);
  EXPECT_TRUE(backend_->Requests().empty()) << "a request passed an untrusted TLS connection";
  std::cout << "[ rejected ] " << response.error().Message() << "\n";
}

TEST_F(HttpTransportTls, RejectsTheServerWhenTheCaFileNamesAnotherAuthority) {
  const std::string path = scratch_.File("other.pem");
  std::ofstream(PathFromUtf8(path), std::ios::binary) << testing::certificates::kFixtureCa;
  Result<std::vector<std::string>> roots = LoadCaCertificates(path);
  ASSERT_TRUE(roots.ok()) << roots.error().Message();
  const Request upload{"POST",
                       SecureApi(backend_path::kIngest),
                       {{"Authorization", "Bearer device-secret"}},
                       "collected rows"};
  Result<Response> response = MakeClient(*roots)->Do(Context::Background(), upload);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(counter_->attempts.load(), 6);
  // WinHTTP may still put a header-free probe on the wire (Wine ignores the close in the
  // sending callback); nothing of the request itself may follow it.
  for (const auto& received : backend_->Requests()) {
    EXPECT_EQ(received.HeaderValue("Authorization"), "") << received.target;
    EXPECT_EQ(received.body, "") << received.target;
    EXPECT_NE(received.path, backend_path::kIngest);
  }
  std::cout << "[ rejected ] " << response.error().Message() << " after "
            << backend_->Requests().size() << " requests reached the server\n";
}

TEST_F(HttpTransportTls, ClientNewTrustsTheCaFileOnTopOfTheSystemRoots) {
  const std::string path = scratch_.File("bundle.pem");
  std::ofstream(PathFromUtf8(path), std::ios::binary) << "garbage\n" << front_->ca_pem();
  Result<std::shared_ptr<Client>> client = Client::New(path, "kelvarin-collector/test");
  ASSERT_TRUE(client.ok()) << client.error().Message();
  Result<Response> response =
      (*client)->Do(Context::Background(), {"GET", SecureApi(backend_path::kConfigs), {}, ""});
  ASSERT_TRUE(response.ok()) << response.error().Message();
  EXPECT_EQ(response->status, 200);
  const auto requests = backend_->RequestsTo(backend_path::kConfigs);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].HeaderValue("User-Agent"), "kelvarin-collector/test");
}

TEST_F(HttpTransportTls, HttpsGoesThroughATunnelOfTheProxy) {
  backend_->SetTunnelPort(front_->port());
  auto client = MakeClient(TestCaRoots(), {{"HTTPS_PROXY", backend_->RootUrl()}});
  // backend.test does not resolve; the proxy's tunnel reaches the TLS front for it.
  Result<Response> response = client->Do(
      Context::Background(), {"GET", SecureApi(backend_path::kCatalogs, "backend.test"), {}, ""});
  ASSERT_TRUE(response.ok()) << response.error().Message();
  EXPECT_EQ(response->status, 200);
  // WinHTTP sends a probe first (see the rejection test), maybe through a tunnel of its own.
  const auto requests = backend_->Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests.front().method, "CONNECT");
  for (const auto& received : requests) {
    if (received.method != "CONNECT") continue;
    EXPECT_EQ(received.target, "backend.test:" + std::to_string(front_->port()));
  }
  EXPECT_EQ(requests.back().path, backend_path::kCatalogs);
  EXPECT_EQ(backend_->RequestsTo(backend_path::kCatalogs).size(), 1u);
}

TEST_F(HttpTransportTls, ATunnelOfAProxyGetsTheCredentialsOfItsUrl) {
  if (testing::RunningUnderWine()) {
    // Wine's WinHTTP reads the proxy's answer to CONNECT and starts the TLS handshake whatever
    // it says; a 407 never reaches the caller there (Windows reports it).
    GTEST_SKIP() << "Wine does not report a proxy's 407 to CONNECT";
  }
  backend_->SetTunnelPort(front_->port());
  backend_->RequireProxyAuthorization(std::string(kProxyBasic));
  const std::string proxy =
      "http://" + std::string(kProxyUserInfo) + "@127.0.0.1:" + std::to_string(backend_->port());
  auto client = MakeClient(TestCaRoots(), {{"HTTPS_PROXY", proxy}});
  Result<Response> response = client->Do(
      Context::Background(), {"GET", SecureApi(backend_path::kCatalogs, "backend.test"), {}, ""});
  ASSERT_TRUE(response.ok()) << response.error().Message();
  EXPECT_EQ(response->status, 200);
  std::size_t authorized_tunnels = 0;
  for (const auto& received : backend_->Requests()) {
    if (received.method == "CONNECT") {
      authorized_tunnels += received.HeaderValue("Proxy-Authorization") == kProxyBasic;
    } else {
      // Through the tunnel, to the server: the proxy's credentials stay with the proxy.
      EXPECT_EQ(received.HeaderValue("Proxy-Authorization"), "") << received.target;
    }
  }
  EXPECT_GE(authorized_tunnels, 1u);
  EXPECT_EQ(backend_->RequestsTo(backend_path::kCatalogs).size(), 1u);
}

TEST_F(HttpTransportTls, ARedirectFromHttpsToHttpIsTheAnswer) {
  backend_->SetAnswer("/down", Answer{.status = 302, .headers = {{"Location", Api("/target")}}});
  backend_->SetAnswer("/target", Answer::Json(200, "in the clear"));
  Result<Response> response =
      MakeClient(TestCaRoots())
          ->Do(Context::Background(),
               {"GET", SecureApi("/down"), {{"Authorization", "Bearer t"}}, ""});
  ASSERT_TRUE(response.ok()) << response.error().Message();
  EXPECT_EQ(response->status, 302);
  EXPECT_TRUE(backend_->RequestsTo("/target").empty());
}

// Not a timing assertion: the real waits against a closed port are measured and logged.
TEST(HttpRealRetries, SixAttemptsAgainstAClosedPortWithRealWaits) {
  const Result<std::uint16_t> port = testing::ClosedLoopbackPort();
  ASSERT_TRUE(port.ok());
  Result<std::shared_ptr<Transport>> transport = NewPlatformTransport({"kelvarin/measure", {}});
  ASSERT_TRUE(transport.ok());
  auto counter = std::make_shared<CountingTransport>(std::move(*transport));
  auto client = Client::NewWithTransport(counter, "kelvarin/measure");
  const auto start = std::chrono::steady_clock::now();
  Result<Response> response = client->Do(
      Context::Background(), {"GET", "http://127.0.0.1:" + std::to_string(*port) + "/", {}, ""});
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_FALSE(response.ok());
  EXPECT_EQ(counter->attempts.load(), 6);
  ::testing::Test::RecordProperty("elapsed_ms", static_cast<int>(elapsed.count()));
  std::cout << "[ measured ] 6 attempts against a closed port took " << elapsed.count()
            << " ms (waits between 3000 and 6000 ms expected)\n";
}

}  // namespace
}  // namespace kelvarin::http
