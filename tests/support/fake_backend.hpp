// A loopback stand-in for the backend and the log-ingestion endpoint: plain HTTP/1.1 on
// 127.0.0.1, run in-process by tests (or as the fake_backend program by scripts). It serves the
// agent API under a base path with default answers, lets a test script the answers of a path
// (status, body, delay, a dropped connection, a stalled body, a queue of answers), records
// every request, and also acts as a forward proxy: absolute-form targets are served like the
// others and CONNECT opens a tunnel to a chosen loopback port, optionally only for requests
// that bring the proxy's credentials.
// Thread-safe: tests may script and read while the server's threads answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "http/message.hpp"
#include "support/http_wire.hpp"
#include "support/loopback_socket.hpp"

namespace kelvarin::testing {

// The agent API's default paths, relative to the base path; "*" stands for one path segment.
namespace backend_path {
inline constexpr std::string_view kConfigs = "/kelvarin-collector/agent/configs";
inline constexpr std::string_view kCatalogs = "/kelvarin-collector/agent/catalogs";
inline constexpr std::string_view kIngest = "/kelvarin-collector/agent/ingest";
inline constexpr std::string_view kCommandsPending = "/kelvarin-collector/agent/commands/pending";
inline constexpr std::string_view kCommandResult = "/kelvarin-collector/agent/commands/*/result";
inline constexpr std::string_view kEnroll = "/kelvarin-collector/agent/enroll";
inline constexpr std::string_view kRegister = "/kelvarin-collector/agent/register";
// Where the log shipper posts, given LogShipUrl() as its base URL.
inline constexpr std::string_view kLogIngest = "/logs/insert/jsonline";
}  // namespace backend_path

// One catalog, "inventory", with two queries allowed on windows and linux.
extern const std::string_view kDefaultCatalogBody;

struct Answer {
  int status = 200;
  std::string body{};
  std::vector<http::Header> headers{};  // Content-Length is added unless given
  std::chrono::milliseconds delay{0};   // wait before answering (cut short when the server stops)
  bool drop = false;                    // close the connection without answering
  // Send the head and this many body bytes, then hold the connection until the client leaves.
  std::optional<std::size_t> stall_after{};
  // Send the head and this many body bytes, then close the connection.
  std::optional<std::size_t> cut_after{};

  static Answer Json(int status, std::string body);
};

struct ReceivedRequest {
  std::string method;
  std::string target;  // as received: "/base/path?query", or an absolute URL through a proxy
  std::string path;    // the target's path without the base path (unchanged outside of it)
  std::string query;   // after '?', without it
  std::vector<http::Header> headers;
  std::string body{};

  std::string HeaderValue(std::string_view name) const;
};

class FakeBackend {
  struct PrivateTag {};

 public:
  struct Options {
    std::string base_path = "/kelvarin";
    std::uint16_t port = 0;   // 0: any free port
    std::string record_file;  // when set, every request is appended as one JSON line
  };

  static Result<std::unique_ptr<FakeBackend>> Start(Options options);
  static Result<std::unique_ptr<FakeBackend>> Start() { return Start(Options()); }
  FakeBackend(PrivateTag, Options options, Socket listener, std::uint16_t port, WakeSignal wake);
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  std::uint16_t port() const { return port_; }
  std::string RootUrl() const;     // http://127.0.0.1:PORT
  std::string BaseUrl() const;     // RootUrl() + base path: the API base URL
  std::string LogShipUrl() const;  // BaseUrl() + "/logs"
  // An unsigned device token issued by this backend (its issuer is BaseUrl()); the default
  // enrollment answer hands out DeviceToken("enrolled-device").
  std::string DeviceToken(std::string_view subject) const;

  // The answer for every request to `path` (relative to the base path, '*' for a segment).
  void SetAnswer(std::string_view path, Answer answer);
  // Answers used one per request, in order, before the path's standing answer.
  void QueueAnswers(std::string_view path, std::vector<Answer> answers);
  // CONNECT requests open a tunnel to this loopback port (without it they get 502).
  void SetTunnelPort(std::uint16_t port);
  // Proxied requests (absolute-form targets, CONNECT) without this Proxy-Authorization value get
  // 407 with "Proxy-Authenticate: Basic"; empty lets every one through.
  void RequireProxyAuthorization(std::string value);

  std::vector<ReceivedRequest> Requests() const;
  std::vector<ReceivedRequest> RequestsTo(std::string_view path) const;
  // Waits until at least `count` requests arrived; false when `timeout` passed first.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

  // Stops accepting, ends every connection and joins the server's threads. Idempotent.
  void Stop();

 private:
  struct Route {
    std::optional<Answer> standing;
    std::deque<Answer> queued;
  };

  void SetDefaultAnswers();
  void AcceptLoop();
  void Serve(std::shared_ptr<Socket> connection);
  bool AnswerOne(const Socket& connection, const WireRequest& wire);
  void Tunnel(const Socket& connection, const WireRequest& wire);
  bool ProxyAuthorized(const WireRequest& wire) const;
  // Records the request and answers 407; false when the connection broke.
  bool ChallengeProxyRequest(const Socket& connection, const WireRequest& wire);
  Answer NextAnswer(const std::string& path);
  ReceivedRequest Record(const WireRequest& wire);
  // Waits up to `delay`; false when the server is stopping.
  bool Pause(std::chrono::milliseconds delay);

  const Options options_;
  const std::uint16_t port_;
  Socket listener_;
  const WakeSignal wake_;  // raised by Stop: every server thread returns

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, Route, std::less<>> routes_;
  std::optional<std::uint16_t> tunnel_port_;
  std::string proxy_authorization_;
  std::vector<ReceivedRequest> requests_;
  std::vector<std::shared_ptr<Socket>> connections_;
  std::vector<std::thread> connection_threads_;
  std::thread accept_thread_;
};

}  // namespace kelvarin::testing
