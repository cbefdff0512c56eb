#include "support/fake_backend.hpp"

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/path.hpp"
#include "base/strings.hpp"
#include "support/unsigned_token.hpp"

namespace kelvarin::testing {

namespace {

constexpr std::size_t kTunnelBuffer = 16 * 1024;

const std::string_view kDefaultCatalog = R"({"status":"success","data":[{
"catalog_name":"inventory","schedule_interval_minutes":60,
"description":"Operating system and installed programs",
"queries":[
{"query":"SELECT name, version, platform FROM os_version;","query_name":"os_version",
 "allowed_os":["windows","linux"]},
{"query":"SELECT hostname, uuid, cpu_brand FROM system_info;","query_name":"system_info",
 "allowed_os":["windows","linux"]}]}]})";

bool PathMatches(std::string_view pattern, std::string_view path) {
  const auto want = strings::Split(pattern, '/');
  const auto have = strings::Split(path, '/');
  if (want.size() != have.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i] != "*" && want[i] != have[i]) return false;
  }
  return true;
}

// "/p?q" or "http://host:port/p?q" into path and query.
std::pair<std::string, std::string> SplitTarget(std::string_view target) {
  if (const std::size_t scheme = target.find("://"); scheme != std::string_view::npos) {
    const std::size_t path_start = target.find('/', scheme + 3);
    target = path_start == std::string_view::npos ? "/" : target.substr(path_start);
  }
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return {std::string(target), ""};
  return {std::string(target.substr(0, question)), std::string(target.substr(question + 1))};
}

nlohmann::json ToJson(const ReceivedRequest& request) {
  nlohmann::json headers = nlohmann::json::object();
  for (const http::Header& header : request.headers) headers[header.name] = header.value;
  return {{"method", request.method}, {"target", request.target}, {"path", request.path},
          {"query", request.query},   {"headers", headers},       {"body", request.body}};
}

// Copies bytes from one socket to the other until either side closes, then ends both.
void Pump(const Socket& from, const Socket& to, const WakeSignal& wake) {
  char buffer[kTunnelBuffer];
  for (;;) {
    Result<std::size_t> received = ReceiveUnlessWoken(from, wake, buffer, sizeof buffer);
    if (!received.ok() || *received == 0) break;
    if (!SendAll(to, std::string_view(buffer, *received)).ok()) break;
  }
  Shutdown(from);
  Shutdown(to);
}

}  // namespace

const std::string_view kDefaultCatalogBody = kDefaultCatalog;

Answer Answer::Json(int status, std::string body) {
  Answer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.headers.push_back({"Content-Type", "application/json"});
  return answer;
}

std::string ReceivedRequest::HeaderValue(std::string_view name) const {
  const http::Header* header = http::FindHeader(headers, name);
  return header != nullptr ? header->value : "";
}

Result<std::unique_ptr<FakeBackend>> FakeBackend::Start(Options options) {
  Result<Socket> listener = ListenLoopback(options.port);
  if (!listener.ok()) return listener.error();
  Result<std::uint16_t> port = LocalPort(*listener);
  if (!port.ok()) return port.error();
  Result<WakeSignal> wake = WakeSignal::New();
  if (!wake.ok()) return wake.error();
  auto backend = std::make_unique<FakeBackend>(PrivateTag{}, std::move(options),
                                               std::move(*listener), *port, std::move(*wake));
  backend->accept_thread_ = std::thread([raw = backend.get()] { raw->AcceptLoop(); });
  return backend;
}

FakeBackend::FakeBackend(PrivateTag, Options options, Socket listener, std::uint16_t port,
                         WakeSignal wake)
    : options_(std::move(options)),
      port_(port),
      listener_(std::move(listener)),
      wake_(std::move(wake)) {
  SetDefaultAnswers();
}

FakeBackend::~FakeBackend() { Stop(); }

void FakeBackend::SetDefaultAnswers() {
  SetAnswer(backend_path::kConfigs, Answer::Json(200, "{}"));
  SetAnswer(backend_path::kCatalogs, Answer::Json(200, std::string(kDefaultCatalogBody)));
  SetAnswer(backend_path::kIngest, Answer::Json(200, R"({"status":"success"})"));
  SetAnswer(backend_path::kCommandsPending, Answer::Json(200, R"({"status":"success","data":[]})"));
  SetAnswer(backend_path::kCommandResult, Answer::Json(200, R"({"status":"success"})"));
  SetAnswer(backend_path::kEnroll,
            Answer::Json(200, R"({"status":"success","token":")" + DeviceToken("enrolled-device") +
                                  R"(","token_id":"fake-token-id","device_uuid":"fake-device"})"));
  SetAnswer(backend_path::kRegister,
            Answer::Json(200, R"({"status":"success","message":"registered",)"
                              R"("agent_id":"fake-agent-id"})"));
  SetAnswer(backend_path::kLogIngest, Answer{.status = 204, .body = ""});
}

std::string FakeBackend::RootUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string FakeBackend::BaseUrl() const { return RootUrl() + options_.base_path; }
std::string FakeBackend::LogShipUrl() const { return BaseUrl() + "/logs"; }

std::string FakeBackend::DeviceToken(std::string_view subject) const {
  const nlohmann::json claims = {{"iss", BaseUrl()}, {"sub", subject}};
  return UnsignedToken(claims.dump());
}

void FakeBackend::SetAnswer(std::string_view path, Answer answer) {
  std::lock_guard lock(mutex_);
  routes_[std::string(path)].standing = std::move(answer);
}

void FakeBackend::QueueAnswers(std::string_view path, std::vector<Answer> answers) {
  std::lock_guard lock(mutex_);
  Route& route = routes_[std::string(path)];
  for (Answer& answer : answers) route.queued.push_back(std::move(answer));
}

void FakeBackend::SetTunnelPort(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  tunnel_port_ = port;
}

void FakeBackend::RequireProxyAuthorization(std::string value) {
  std::lock_guard lock(mutex_);
  proxy_authorization_ = std::move(value);
}

std::vector<ReceivedRequest> FakeBackend::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<ReceivedRequest> FakeBackend::RequestsTo(std::string_view path) const {
  std::vector<ReceivedRequest> matching;
  for (ReceivedRequest& request : Requests()) {
    if (PathMatches(path, request.path)) matching.push_back(std::move(request));
  }
  return matching;
}

bool FakeBackend::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FakeBackend::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  changed_.notify_all();
  wake_.Raise();
  if (accept_thread_.joinable()) accept_thread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (const auto& connection : connections_) Shutdown(*connection);
    threads.swap(connection_threads_);
  }
  for (std::thread& thread : threads) thread.join();
}

void FakeBackend::AcceptLoop() {
  for (;;) {
    Result<bool> pending = WaitReadable(listener_, wake_);
    if (!pending.ok() || !*pending) return;
    Result<Socket> accepted = Accept(listener_);
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (!accepted.ok()) continue;
    auto connection = std::make_shared<Socket>(std::move(*accepted));
    connections_.push_back(connection);
    connection_threads_.emplace_back([this, connection] { Serve(connection); });
  }
}

void FakeBackend::Serve(std::shared_ptr<Socket> connection) {
  RequestReader reader(*connection, wake_);
  for (;;) {
    Result<std::optional<WireRequest>> wire = reader.Next();
    if (!wire.ok() || !*wire) break;
    if (!ProxyAuthorized(**wire)) {
      if (!ChallengeProxyRequest(*connection, **wire) || (*wire)->WantsClose()) break;
      continue;
    }
    if ((*wire)->method == "CONNECT") {
      Tunnel(*connection, **wire);
      break;
    }
    if (!AnswerOne(*connection, **wire) || (*wire)->WantsClose()) break;
  }
  Shutdown(*connection);
  std::lock_guard lock(mutex_);
  std::erase(connections_, connection);
}

bool FakeBackend::AnswerOne(const Socket& connection, const WireRequest& wire) {
  const ReceivedRequest request = Record(wire);
  const Answer answer = NextAnswer(request.path);
  if (!Pause(answer.delay) || answer.drop) return false;
  const bool stall = answer.stall_after.has_value();
  const std::optional<std::size_t> partial = stall ? answer.stall_after : answer.cut_after;
  const std::string_view body =
      partial ? std::string_view(answer.body).substr(0, *partial) : answer.body;
  const std::string head = FormatResponseHead(answer.status, answer.headers, answer.body.size());
  const bool head_only = wire.method == "HEAD";
  if (!SendAll(connection, head + (head_only ? "" : std::string(body))).ok()) return false;
  if (answer.cut_after) return false;
  if (!stall) return true;
  // Hold the transfer open: only the client leaving (or Stop) ends it.
  char ignored[256];
  while (true) {
    Result<std::size_t> received = ReceiveUnlessWoken(connection, wake_, ignored, sizeof ignored);
    if (!received.ok() || *received == 0) return false;
  }
}

void FakeBackend::Tunnel(const Socket& connection, const WireRequest& wire) {
  Record(wire);
  std::optional<std::uint16_t> port;
  {
    std::lock_guard lock(mutex_);
    port = tunnel_port_;
  }
  Result<Socket> upstream = port ? ConnectLoopback(*port) : Result<Socket>(Error("no tunnel"));
  if (!upstream.ok()) {
    [[maybe_unused]] Status ignored = SendAll(connection, FormatResponseHead(502, {}, 0));
    return;
  }
  if (!SendAll(connection, "HTTP/1.1 200 Connection established\r\n\r\n").ok()) return;
  std::thread back([&] { Pump(*upstream, connection, wake_); });
  Pump(connection, *upstream, wake_);
  back.join();
}

bool FakeBackend::ProxyAuthorized(const WireRequest& wire) const {
  const bool proxied = wire.method == "CONNECT" || !wire.target.starts_with('/');
  const http::Header* given = http::FindHeader(wire.headers, "Proxy-Authorization");
  std::lock_guard lock(mutex_);
  return !proxied || proxy_authorization_.empty() ||
         (given != nullptr && given->value == proxy_authorization_);
}

bool FakeBackend::ChallengeProxyRequest(const Socket& connection, const WireRequest& wire) {
  Record(wire);
  const std::string head =
      FormatResponseHead(407, {{"Proxy-Authenticate", R"(Basic realm="fake proxy")"}}, 0);
  return SendAll(connection, head).ok();
}

Answer FakeBackend::NextAnswer(const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto& [pattern, route] : routes_) {
    if (!PathMatches(pattern, path)) continue;
    if (!route.queued.empty()) {
      Answer answer = std::move(route.queued.front());
      route.queued.pop_front();
      return answer;
    }
    if (route.standing) return *route.standing;
  }
  return Answer::Json(404, R"({"error":"not found"})");
}

ReceivedRequest FakeBackend::Record(const WireRequest& wire) {
  auto [path, query] = SplitTarget(wire.target);
  const std::string& base = options_.base_path;
  if (!base.empty() && path.starts_with(base) &&
      (path.size() == base.size() || path[base.size()] == '/')) {
    path.erase(0, base.size());
  }
  ReceivedRequest request{wire.method, wire.target, path, query, wire.headers, wire.body};
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (!options_.record_file.empty()) {
      std::ofstream(PathFromUtf8(options_.record_file), std::ios::binary | std::ios::app)
          << ToJson(request).dump() << '\n';
    }
  }
  changed_.notify_all();
  return request;
}

bool FakeBackend::Pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  if (delay.count() > 0) changed_.wait_for(lock, delay, [&] { return stopping_; });
  return !stopping_;
}

}  // namespace kelvarin::testing
