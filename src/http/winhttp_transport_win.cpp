// The WinHTTP transport. Requests run in asynchronous mode so that a cancellation or the
// attempt's time limit can close the request handle while a transfer is under way, from the
// thread that owns it; WinHTTP then completes the pending operation with an error. Every
// attempt waits for its handle's closing notice before its state goes away, so no callback
// ever touches freed memory: the state they share owns itself until WinHTTP's closing notice
// for the handle (which may come long after the attempt returned). One session per proxy
// (sessions are created on first use; a process uses at most three) keeps the connection pool
// and the cookies; WinHTTP fixes a connection's proxy when it is opened, from its session.
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <span>

#include "base/utf.hpp"
#include "http/body_sink.hpp"
#include "http/platform_transport.hpp"
#include "http/proxy_url.hpp"
#include "http/redirect.hpp"
#include "http/server_trust_win.hpp"
#include "http/url.hpp"
#include "http/winhttp_util_win.hpp"

namespace kelvarin::http {

namespace {

constexpr int kResolveTimeoutMs = 0;  // no limit of its own: the attempt's limit covers it
constexpr int kSendReceiveTimeoutMs = 120'000;
constexpr auto kAttemptTimeout = std::chrono::seconds(120);
constexpr std::array<std::string_view, 1> kProxySchemes = {"http"};
constexpr std::size_t kReadSize = 64 * 1024;
constexpr std::size_t kWriteSize = 64 * 1024;
constexpr DWORD kCallbackEvents =
    WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER |
    WINHTTP_CALLBACK_FLAG_SEND_REQUEST | WINHTTP_CALLBACK_FLAG_HANDLES;

// What WinHTTP's callbacks and the attempt's thread share, under `mutex`.
struct AsyncState {
  std::mutex mutex;
  std::condition_variable changed;
  bool completed = false;  // the pending operation finished
  DWORD error = 0;         // why it failed, 0 when it did not
  DWORD bytes = 0;         // what a read delivered, or a query found waiting
  bool cancelled = false;
  bool handle_closed = false;  // WinHttpCloseHandle was called (once only)
  bool closing_seen = false;   // WinHTTP's last notice for the handle arrived
  std::optional<Error> trust_error;
  // WinHTTP has no limit for the TLS handshake (or a proxy's tunnel): it runs up to the sending
  // notice, and this is when it must have ended. Windows reports the connection before the
  // handshake, Wine after it, so the first deadline, set when connecting starts, allows for
  // both steps.
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds handshake_timeout{0};
  std::optional<std::chrono::steady_clock::time_point> handshake_deadline;
  const ServerTrust* trust = nullptr;
  Url url;           // as the request started
  std::string body;  // what WinHTTP sends from, as long as it may still read it
  std::vector<char> upload = std::vector<char>(kWriteSize);  // what pending writes send from
  std::vector<char> buffer = std::vector<char>(kReadSize);   // what pending reads write to
  std::shared_ptr<AsyncState> self;  // from hooking until the closing notice
};

// Closes the request handle unless someone already did.
void CloseOnce(AsyncState& state, HINTERNET request) {
  {
    std::lock_guard lock(state.mutex);
    if (state.handle_closed) return;
    state.handle_closed = true;
  }
  ::WinHttpCloseHandle(request);
}

// Runs before any byte of a request goes out on an established connection. WinHTTP follows no
// redirect (redirect.hpp does), so the server is always the one of `url`.
Status VerifyServer(HINTERNET request, const Url& url, const ServerTrust& trust) {
  if (url.scheme != "https") return OkStatus();
  PCCERT_CONTEXT certificate = nullptr;
  DWORD size = sizeof certificate;
  if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) ||
      certificate == nullptr) {
    return WinHttpError("query the server certificate", ::GetLastError());
  }
  const Status verdict = trust.Check(certificate, utf::Widen(url.host));
  ::CertFreeCertificateContext(certificate);
  return verdict;
}

void OnConnecting(AsyncState& state) {
  std::lock_guard lock(state.mutex);
  state.handshake_deadline =
      std::chrono::steady_clock::now() + state.connect_timeout + state.handshake_timeout;
  state.changed.notify_all();
}

void OnConnected(AsyncState& state) {
  std::lock_guard lock(state.mutex);
  state.handshake_deadline = std::chrono::steady_clock::now() + state.handshake_timeout;
  state.changed.notify_all();
}

void OnSendingRequest(AsyncState& state, HINTERNET request) {
  {
    std::lock_guard lock(state.mutex);
    state.handshake_deadline.reset();
  }
  if (state.trust == nullptr) return;
  Status verdict = VerifyServer(request, state.url, *state.trust);
  if (verdict.ok()) return;
  {
    std::lock_guard lock(state.mutex);
    state.trust_error = verdict.error();
  }
  CloseOnce(state, request);  // stops the request before its headers are sent
}

void Complete(AsyncState& state, DWORD error, DWORD bytes) {
  std::lock_guard lock(state.mutex);
  state.completed = true;
  state.error = error;
  state.bytes = bytes;
  state.changed.notify_all();
}

void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                       DWORD length) {
  if (context == 0) return;
  // Alive until the closing notice below, the last one WinHTTP sends for the handle.
  AsyncState& state = *reinterpret_cast<AsyncState*>(context);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER:
      OnConnecting(state);
      break;
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      OnConnected(state);
      break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      OnSendingRequest(state, handle);
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      Complete(state, 0, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      Complete(state, 0, *static_cast<DWORD*>(info));
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      Complete(state, 0, length);
      break;
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
      Complete(state, 0, *static_cast<DWORD*>(info));
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      Complete(state, static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: {
      std::shared_ptr<AsyncState> last_owner;  // released after the lock, freeing the state
      std::lock_guard lock(state.mutex);
      state.closing_seen = true;
      last_owner = std::move(state.self);
      break;
    }
    default:
      break;
  }
}

std::vector<Header> ParseRawHeaders(const std::string& raw) {
  std::vector<Header> headers;
  std::size_t start = raw.find("\r\n");  // past the status line
  while (start != std::string::npos) {
    start += 2;
    const std::size_t end = raw.find("\r\n", start);
    const std::string line = raw.substr(start, end - start);
    start = end;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::size_t value = colon + 1;
    while (value < line.size() && (line[value] == ' ' || line[value] == '\t')) ++value;
    headers.push_back({line.substr(0, colon), line.substr(value)});
  }
  return headers;
}

std::optional<std::uint64_t> ContentLength(const std::vector<Header>& headers) {
  const Header* length = FindHeader(headers, "Content-Length");
  if (length == nullptr || length->value.empty()) return std::nullopt;
  try {
    return std::stoull(length->value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The strongest scheme of those a proxy offers that the credentials at hand can answer; without
// credentials in the proxy URL only the integrated ones, with the logged-on user's.
std::optional<DWORD> ProxyAuthScheme(DWORD offered, bool has_credentials) {
  constexpr std::array<DWORD, 4> kStrongestFirst = {
      WINHTTP_AUTH_SCHEME_NEGOTIATE, WINHTTP_AUTH_SCHEME_NTLM, WINHTTP_AUTH_SCHEME_DIGEST,
      WINHTTP_AUTH_SCHEME_BASIC};
  for (const DWORD scheme : kStrongestFirst) {
    const bool integrated =
        scheme == WINHTTP_AUTH_SCHEME_NEGOTIATE || scheme == WINHTTP_AUTH_SCHEME_NTLM;
    if ((offered & scheme) != 0 && (has_credentials || integrated)) return scheme;
  }
  return std::nullopt;
}

// How requests meet their servers: the extra trust of a CA file (or none) and the time a
// TLS handshake may take.
struct ServerPolicy {
  const ServerTrust* trust = nullptr;
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds handshake_timeout{0};
};

// One request handle and its asynchronous operations.
class Exchange {
 public:
  Exchange(const Context& ctx, const ServerPolicy& policy)
      : state_(std::make_shared<AsyncState>()),
        deadline_(std::chrono::steady_clock::now() + kAttemptTimeout),
        cancel_(ctx.OnCancel([state = state_] {
          std::lock_guard lock(state->mutex);
          state->cancelled = true;
          state->changed.notify_all();
        })),
        ctx_(ctx) {
    state_->trust = policy.trust;
    state_->connect_timeout = policy.connect_timeout;
    state_->handshake_timeout = policy.handshake_timeout;
  }
  // Closes the request without waiting for WinHTTP to let go of it (a pending read may hold
  // on until its socket gives up); the state outlives this object until then.
  ~Exchange() {
    if (request_ == nullptr) return;
    if (!hooked_) state_->self.reset();  // no callback will ever come
    CloseOnce(*state_, request_);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // One request to `url`, through `proxy` when there is one; a proxy's challenge is met once.
  static Status Run(const Context& ctx, const ServerPolicy& policy, HINTERNET connection,
                    const Url& url, const Request& request, const ProxyUrl* proxy, BodySink& sink) {
    Exchange exchange(ctx, policy);
    if (Status opened = exchange.Open(connection, url, request); !opened.ok()) return opened;
    if (Status answered = exchange.SendAndReceive(request); !answered.ok()) return answered;
    if (proxy != nullptr && exchange.MeetProxyChallenge(*proxy)) {
      if (Status answered = exchange.SendAndReceive(request); !answered.ok()) return answered;
    }
    return exchange.Deliver(sink);
  }

 private:
  Status Open(HINTERNET connection, const Url& url, const Request& request) {
    state_->url = url;
    head_only_ = request.method == "HEAD";
    const std::wstring method = utf::Widen(request.method);
    const std::wstring target = utf::Widen(url.target);
    request_ = ::WinHttpOpenRequest(connection, method.c_str(), target.c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    url.scheme == "https" ? WINHTTP_FLAG_SECURE : 0);
    if (request_ == nullptr) return WinHttpError("WinHttpOpenRequest", ::GetLastError());
    if (Status hooked = Hook(); !hooked.ok()) return hooked;
    for (Status set : {Security(), AddHeaders(request.headers), StopAtRedirects()}) {
      if (!set.ok()) return set;
    }
    OfferHttp2();
    return OkStatus();
  }

  // WinHTTP would take the request's headers, the token among them, to wherever a redirect
  // leads; redirect.hpp follows them instead.
  Status StopAtRedirects() {
    DWORD disabled = WINHTTP_DISABLE_REDIRECTS;
    if (!::WinHttpSetOption(request_, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled)) {
      return WinHttpError("disable redirects", ::GetLastError());
    }
    return OkStatus();
  }

  // After a 407: hands WinHTTP the proxy's credentials for the strongest scheme the proxy
  // offers that they can answer, and tells whether the request is worth sending again.
  bool MeetProxyChallenge(const ProxyUrl& proxy) {
    Result<int> status = StatusCode();
    if (!status.ok() || *status != HTTP_STATUS_PROXY_AUTH_REQ) return false;
    DWORD offered = 0;
    DWORD first = 0;
    DWORD target = 0;
    if (!::WinHttpQueryAuthSchemes(request_, &offered, &first, &target)) return false;
    const std::optional<DWORD> scheme = ProxyAuthScheme(offered, proxy.has_credentials);
    if (!scheme) return false;
    if (!proxy.has_credentials) {
      // The logged-on user's own, which WinHTTP only offers at the lowest auto-logon level.
      DWORD level = WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW;
      ::WinHttpSetOption(request_, WINHTTP_OPTION_AUTOLOGON_POLICY, &level, sizeof level);
      return ::WinHttpSetCredentials(request_, WINHTTP_AUTH_TARGET_PROXY, *scheme, nullptr, nullptr,
                                     nullptr) != FALSE;
    }
    const std::wstring user = utf::Widen(proxy.user);
    const std::wstring password = utf::Widen(proxy.password);
    return ::WinHttpSetCredentials(request_, WINHTTP_AUTH_TARGET_PROXY, *scheme, user.c_str(),
                                   password.c_str(), nullptr) != FALSE;
  }

  Status Send(const Request& request) {
    if (request.body_source) return SendFromSource(*request.body_source);
    state_->body = request.body;
    const auto size = static_cast<DWORD>(state_->body.size());
    void* body = size == 0 ? WINHTTP_NO_REQUEST_DATA : state_->body.data();
    return Await("WinHttpSendRequest", [&] {
      return ::WinHttpSendRequest(request_, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, size, size,
                                  reinterpret_cast<DWORD_PTR>(state_.get()));
    });
  }

  // The request with the source's size as its Content-Length, then the body in pieces, read
  // from the source's start each time the request goes out.
  Status SendFromSource(const BodySource& source) {
    const std::uint64_t size = source.Size();
    if (size > MAXDWORD) return Error("a request body of " + std::to_string(size) + " bytes");
    Result<std::unique_ptr<ByteSource>> reader = source.Open();
    if (!reader.ok()) return reader.error();
    if (Status sent = Await("WinHttpSendRequest",
                            [&] {
                              return ::WinHttpSendRequest(
                                  request_, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                  WINHTTP_NO_REQUEST_DATA, 0, static_cast<DWORD>(size),
                                  reinterpret_cast<DWORD_PTR>(state_.get()));
                            });
        !sent.ok()) {
      return sent;
    }
    for (std::uint64_t left = size; left > 0;) {
      std::vector<char>& buffer = state_->upload;
      const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
      Result<std::size_t> n = (*reader)->Read(std::span<char>(buffer.data(), wanted));
      if (!n.ok()) return n.error();
      if (*n == 0) return Error("the request body ended " + std::to_string(left) + " bytes early");
      const auto piece = static_cast<DWORD>(*n);
      if (Status written =
              Await("WinHttpWriteData",
                    [&] { return ::WinHttpWriteData(request_, buffer.data(), piece, nullptr); });
          !written.ok()) {
        return written;
      }
      left -= *n;
    }
    return OkStatus();
  }

  Status SendAndReceive(const Request& request) {
    if (Status sent = Send(request); !sent.ok()) return sent;
    return Await("WinHttpReceiveResponse",
                 [&] { return ::WinHttpReceiveResponse(request_, nullptr); });
  }

  // The answer that arrived, head and body, into the sink.
  Status Deliver(BodySink& sink) {
    Result<int> status = StatusCode();
    if (!status.ok()) return status.error();
    Result<std::string> raw = RawHeaders();
    if (!raw.ok()) return raw.error();
    std::vector<Header> headers = ParseRawHeaders(*raw);
    const std::optional<std::uint64_t> length = ContentLength(headers);
    if (Status begun = sink.Begin(*status, std::move(headers), length); !begun.ok()) return begun;
    Result<std::uint64_t> received = ReadBody(sink);
    if (!received.ok()) return received.error();
    // WinHTTP reports a connection closed early as the end of the body.
    if (length && *received < *length && BodyFollows(*status)) {
      return Error("the answer ended after " + std::to_string(*received) + " of " +
                   std::to_string(*length) + " bytes");
    }
    return OkStatus();
  }

  Status Hook() {
    state_->self = state_;
    auto value = reinterpret_cast<DWORD_PTR>(state_.get());
    if (!::WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &value, sizeof value)) {
      return WinHttpError("set the request context", ::GetLastError());
    }
    if (::WinHttpSetStatusCallback(request_, &OnStatus, kCallbackEvents, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK) {
      return WinHttpError("WinHttpSetStatusCallback", ::GetLastError());
    }
    hooked_ = true;
    return OkStatus();
  }

  // HTTP/2 next to HTTP/1.1, except with a CA file, whose trust settings replace the protocol
  // list. Systems before Windows 10 1607 (and Wine) lack the option and speak HTTP/1.1.
  void OfferHttp2() {
    if (state_->trust != nullptr) return;
    DWORD protocols = WINHTTP_PROTOCOL_FLAG_HTTP2;
    ::WinHttpSetOption(request_, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, sizeof protocols);
  }

  // With extra roots, WinHTTP lets an unknown root through and OnSendingRequest decides.
  Status Security() {
    if (state_->trust == nullptr) return OkStatus();
    DWORD flags = 0;
    DWORD size = sizeof flags;
    ::WinHttpQueryOption(request_, WINHTTP_OPTION_SECURITY_FLAGS, &flags, &size);
    flags |= SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (!::WinHttpSetOption(request_, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags)) {
      return WinHttpError("set the security flags", ::GetLastError());
    }
    return OkStatus();
  }

  Status AddHeaders(const std::vector<Header>& headers) {
    for (const Header& header : headers) {
      const std::wstring line = utf::Widen(header.name + ": " + header.value);
      if (!::WinHttpAddRequestHeaders(request_, line.c_str(), static_cast<DWORD>(line.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
        return WinHttpError("add header " + header.name, ::GetLastError());
      }
    }
    return OkStatus();
  }

  Result<int> StatusCode() {
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::WinHttpQueryHeaders(request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
      return WinHttpError("query the status code", ::GetLastError());
    }
    return static_cast<int>(status);
  }

  Result<std::string> RawHeaders() {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request_, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                          WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (!::WinHttpQueryHeaders(request_, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                               WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                               WINHTTP_NO_HEADER_INDEX)) {
      return WinHttpError("query the response headers", ::GetLastError());
    }
    raw.resize(size / sizeof(wchar_t));
    return utf::Narrow(raw);
  }

  // Whether the answer's Content-Length announces a body that must arrive.
  bool BodyFollows(int status) const {
    return !head_only_ && status >= 200 && status != 204 && status != 304;
  }

  // Asks what has arrived before reading it: a read larger than that would wait for its
  // buffer to fill, and a stalled transfer would report no progress at all. Gives the number
  // of body bytes delivered.
  Result<std::uint64_t> ReadBody(BodySink& sink) {
    std::uint64_t delivered = 0;
    for (;;) {
      if (Status queried = Await("WinHttpQueryDataAvailable",
                                 [&] { return ::WinHttpQueryDataAvailable(request_, nullptr); });
          !queried.ok()) {
        return queried.error();
      }
      const DWORD available = LastSize();
      if (available == 0) return delivered;
      std::vector<char>& buffer = state_->buffer;
      const auto wanted = static_cast<DWORD>(std::min<std::size_t>(available, buffer.size()));
      if (Status read =
              Await("WinHttpReadData",
                    [&] { return ::WinHttpReadData(request_, buffer.data(), wanted, nullptr); });
          !read.ok()) {
        return read.error();
      }
      const DWORD bytes = LastSize();
      if (bytes == 0) return delivered;
      if (Status appended = sink.Append(std::string_view(buffer.data(), bytes)); !appended.ok()) {
        return appended.error();
      }
      delivered += bytes;
    }
  }

  DWORD LastSize() {
    std::lock_guard lock(state_->mutex);
    return state_->bytes;
  }

  // Starts one asynchronous operation and waits for it, the cancellation or the time limit.
  template <class Start>
  Status Await(const char* operation, Start start) {
    bool closed = false;
    {
      std::lock_guard lock(state_->mutex);
      closed = state_->handle_closed;
      state_->completed = false;
      state_->error = 0;
    }
    if (closed) return Aborted(operation, ERROR_WINHTTP_OPERATION_CANCELLED);
    if (!start()) {
      const DWORD error = ::GetLastError();
      CloseOnce(*state_, request_);
      return Aborted(operation, error);
    }
    std::unique_lock lock(state_->mutex);
    bool timed_out = false;
    while (!state_->completed && !state_->cancelled) {
      const auto limit = LimitLocked();
      if (std::chrono::steady_clock::now() >= limit) {
        timed_out = true;
        break;
      }
      state_->changed.wait_until(lock, limit);
    }
    if (state_->completed && state_->error == 0 && !state_->cancelled) return OkStatus();
    const DWORD error = timed_out ? static_cast<DWORD>(ERROR_WINHTTP_TIMEOUT) : state_->error;
    lock.unlock();
    CloseOnce(*state_, request_);
    return Aborted(operation, error);
  }

  // The attempt's limit, or the end of a TLS handshake under way when that comes first.
  std::chrono::steady_clock::time_point LimitLocked() const {
    const std::optional<std::chrono::steady_clock::time_point>& handshake =
        state_->handshake_deadline;
    return handshake ? std::min(deadline_, *handshake) : deadline_;
  }

  // The reason an operation ended: the cancellation, a rejected server or WinHTTP's error.
  Error Aborted(const char* operation, DWORD error) {
    if (std::optional<Error> err = ctx_.Err()) return *err;
    std::lock_guard lock(state_->mutex);
    if (state_->trust_error) return *state_->trust_error;
    return WinHttpError(operation, error);
  }

  std::shared_ptr<AsyncState> state_;
  const std::chrono::steady_clock::time_point deadline_;
  const Context::Registration cancel_;
  const Context& ctx_;
  HINTERNET request_ = nullptr;
  bool hooked_ = false;
  bool head_only_ = false;
};

// A session through `proxy` (its host and port only: credentials go to each request that the
// proxy challenges), or a direct one.
Result<UniqueInternet> OpenSession(const std::wstring& agent, const ProxyUrl* proxy,
                                   std::chrono::milliseconds connect_timeout) {
  std::wstring proxy_server;
  if (proxy != nullptr) proxy_server = utf::Widen(proxy->Authority());
  UniqueInternet session(::WinHttpOpen(
      agent.c_str(),
      proxy != nullptr ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
      proxy != nullptr ? proxy_server.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
      WINHTTP_FLAG_ASYNC));
  if (!session) return WinHttpError("WinHttpOpen", ::GetLastError());
  if (!::WinHttpSetTimeouts(session.get(), kResolveTimeoutMs,
                            static_cast<int>(connect_timeout.count()), kSendReceiveTimeoutMs,
                            kSendReceiveTimeoutMs)) {
    return WinHttpError("WinHttpSetTimeouts", ::GetLastError());
  }
  // TLS 1.2 and 1.3 only; a system without 1.3 support gets 1.2.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!::WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    ::WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                       sizeof protocols);
  }
  return session;
}

class WinHttpTransport final : public Transport {
 public:
  WinHttpTransport(std::wstring agent, std::chrono::milliseconds connect_timeout,
                   UniqueInternet direct, std::unique_ptr<ServerTrust> trust)
      : agent_(std::move(agent)),
        connect_timeout_(connect_timeout),
        trust_(std::move(trust)),
        policy_{trust_.get(), connect_timeout, connect_timeout} {
    sessions_.emplace("", std::move(direct));
  }

  Status RoundTrip(const Context& ctx, const Attempt& attempt) override {
    if (std::optional<Error> err = ctx.Err()) return *err;
    Result<Url> url = ParseUrl(attempt.request.url);
    if (!url.ok()) return url.error();
    std::optional<ProxyUrl> proxy;
    if (attempt.proxy) {
      if (Status usable = SupportsProxy(*attempt.proxy); !usable.ok()) return usable;
      proxy = ParseProxyUrl(*attempt.proxy).value();
    }
    const ProxyUrl* const through = proxy ? &*proxy : nullptr;
    Result<HINTERNET> session = SessionFor(attempt.proxy.value_or(""), through);
    if (!session.ok()) return session.error();
    const std::wstring host = utf::Widen(url->host);
    const auto port = static_cast<INTERNET_PORT>(std::stoi(url->EffectivePort()));
    const UniqueInternet connection(::WinHttpConnect(*session, host.c_str(), port, 0));
    if (!connection) return WinHttpError("WinHttpConnect", ::GetLastError());
    if (trust_ != nullptr && url->scheme == "https") {
      if (Status proven = ProbeServer(ctx, connection.get(), *url, through); !proven.ok()) {
        return proven;
      }
    }
    return Exchange::Run(ctx, policy_, connection.get(), *url, attempt.request, through,
                         attempt.sink);
  }

  Status SupportsProxy(std::string_view proxy) const override {
    return CheckProxyScheme(proxy, kProxySchemes);
  }

 private:
  // The sending callback is the last moment the transport sees the certificate before a
  // request goes out; Windows honours a close there, Wine sends the request anyway. So before
  // a request that may carry credentials meets a server only the CA file can vouch for, a
  // request that carries nothing (HEAD /, no headers, no body) makes the server prove itself.
  // It stays with that server: where "/" redirects to does not matter.
  Status ProbeServer(const Context& ctx, HINTERNET connection, const Url& url,
                     const ProxyUrl* proxy) {
    // Built whole, not assigned piece by piece: GCC 12 at -O3 misjudges those string copies.
    const Url root{url.scheme, url.host, url.port, std::string(1, '/')};
    const Request probe{"HEAD", root.ToString(), {}, ""};
    MemorySink ignored;
    return Exchange::Run(ctx, policy_, connection, root, probe, proxy, ignored);
  }

  // `key` is the proxy URL as given, "" for direct connections.
  Result<HINTERNET> SessionFor(const std::string& key, const ProxyUrl* proxy) {
    std::lock_guard lock(sessions_mutex_);
    const auto found = sessions_.find(key);
    if (found != sessions_.end()) return found->second.get();
    Result<UniqueInternet> opened = OpenSession(agent_, proxy, connect_timeout_);
    if (!opened.ok()) return opened.error();
    return sessions_.emplace(key, std::move(*opened)).first->second.get();
  }

  const std::wstring agent_;
  const std::chrono::milliseconds connect_timeout_;
  const std::unique_ptr<ServerTrust> trust_;
  const ServerPolicy policy_;
  std::mutex sessions_mutex_;
  std::map<std::string, UniqueInternet> sessions_;  // by proxy URL, "" for direct
};

}  // namespace

Result<std::shared_ptr<Transport>> NewPlatformTransport(const TransportSettings& settings) {
  std::unique_ptr<ServerTrust> trust;
  if (!settings.extra_roots.empty()) {
    Result<std::unique_ptr<ServerTrust>> made = ServerTrust::New(settings.extra_roots);
    if (!made.ok()) return made.error();
    trust = std::move(*made);
  }
  std::wstring agent = utf::Widen(settings.user_agent);
  // Proxies are the client's decision, made per request: sessions never read the system's.
  Result<UniqueInternet> direct = OpenSession(agent, nullptr, settings.connect_timeout);
  if (!direct.ok()) return direct.error();
  return FollowRedirects(std::make_shared<WinHttpTransport>(
      std::move(agent), settings.connect_timeout, std::move(*direct), std::move(trust)));
}

}  // namespace kelvarin::http
