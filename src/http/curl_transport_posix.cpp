// The libcurl transport. Each attempt runs one easy handle in its own multi handle, so a
// cancellation can wake the wait (curl_multi_wakeup) and abort the transfer at once; the
// handles of a transport share connections, TLS sessions, DNS answers and cookies through one
// share handle guarded by a mutex per kind of data.
#include <curl/curl.h>

#include <array>
#include <charconv>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>

#include "base/handle.hpp"
#include "http/pem.hpp"
#include "http/platform_transport.hpp"
#include "http/proxy_url.hpp"
#include "http/redirect.hpp"

namespace kelvarin::http {

namespace {

constexpr long kAttemptTimeoutMs = 120'000;
constexpr long kMaxIdleConnections = 100;
constexpr long kIdleConnectionSeconds = 90;
constexpr long kExpectContinueMs = 1'000;
constexpr int kPollMs = 1'000;
constexpr std::array<std::string_view, 6> kProxySchemes = {"http",    "https",  "socks4",
                                                           "socks4a", "socks5", "socks5h"};

struct EasyTraits {
  using Value = CURL*;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value easy) { return easy != nullptr; }
  static void Close(Value easy) { curl_easy_cleanup(easy); }
};
struct MultiTraits {
  using Value = CURLM*;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value multi) { return multi != nullptr; }
  static void Close(Value multi) { curl_multi_cleanup(multi); }
};
struct ShareTraits {
  using Value = CURLSH*;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value share) { return share != nullptr; }
  static void Close(Value share) { curl_share_cleanup(share); }
};
struct SlistTraits {
  using Value = curl_slist*;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value list) { return list != nullptr; }
  static void Close(Value list) { curl_slist_free_all(list); }
};
using UniqueEasy = UniqueHandle<EasyTraits>;
using UniqueMulti = UniqueHandle<MultiTraits>;
using UniqueShare = UniqueHandle<ShareTraits>;
using UniqueSlist = UniqueHandle<SlistTraits>;

// curl_global_init is not thread-safe and must run once before any other call.
Status EnsureCurlInitialized() {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) return Error(std::string("curl_global_init: ") + curl_easy_strerror(init));
  return OkStatus();
}

Error CurlError(CURLcode code, const char* detail) {
  std::string message = curl_easy_strerror(code);
  if (detail != nullptr && *detail != '\0') message += std::string(": ") + detail;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return Error(message);
}

template <class T>
Status SetOption(CURL* easy, CURLoption option, T value, const char* name) {
  const CURLcode code = curl_easy_setopt(easy, option, value);
  if (code != CURLE_OK) return Error(std::string("set ") + name + ": " + curl_easy_strerror(code));
  return OkStatus();
}

// The lock callbacks of the share handle: one mutex per kind of shared data.
class ShareLocks {
 public:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<ShareLocks*>(self)->mutexes_.at(static_cast<std::size_t>(data)).lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<ShareLocks*>(self)->mutexes_.at(static_cast<std::size_t>(data)).unlock();
  }

 private:
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

std::string ReadFileOrEmpty(const char* path) {
  if (path == nullptr) return "";
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  if (in) content << in.rdbuf();
  return content.str();
}

// The system bundle libcurl was built to use, followed by the extra roots: curl has no way to
// add to its default trust store, only to replace it.
std::string BuildCaBundle(const std::vector<std::string>& extra_roots) {
  const UniqueEasy probe(curl_easy_init());
  char* default_bundle = nullptr;
  if (probe) curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &default_bundle);
  std::string bundle = ReadFileOrEmpty(default_bundle);
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  for (const std::string& der : extra_roots) bundle += EncodePem("CERTIFICATE", der);
  return bundle;
}

// The state of one attempt, reached from curl's callbacks.
class Exchange {
 public:
  Exchange(const Context& ctx, CURL* easy, BodySink& sink) : ctx_(ctx), easy_(easy), sink_(sink) {}

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
    static_cast<Exchange*>(self)->AddHeaderLine(std::string_view(data, size * count));
    return size * count;
  }
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto* exchange = static_cast<Exchange*>(self);
    return exchange->Deliver(std::string_view(data, size * count)) ? size * count : 0;
  }
  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Exchange*>(self)->ctx_.Done() ? 1 : 0;
  }

  // After a transfer that curl finished without error: an empty body still begins the sink.
  Status Complete() {
    if (!begun_ && !BeginSink()) return *sink_error_;
    return OkStatus();
  }
  // After a transfer that failed: if the final answer's head had arrived, the server answered
  // (an upload may well be stored), so the sink begins and the client does not send again.
  void BeginIfAnswered() {
    if (!begun_ && head_complete_ && head_status_ >= 200) BeginSink();
  }
  const std::optional<Error>& sink_error() const { return sink_error_; }

 private:
  void AddHeaderLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // Every response (a 100 Continue, a proxy's answer to CONNECT, the final one) starts with
    // a status line.
    if (line.starts_with("HTTP/")) {
      headers_.clear();
      head_status_ = ParseStatusCode(line);
      head_complete_ = false;
      return;
    }
    if (line.empty()) {
      head_complete_ = true;
      return;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    headers_.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }

  static int ParseStatusCode(std::string_view status_line) {
    const std::size_t space = status_line.find(' ');
    int code = 0;
    if (space != std::string_view::npos) {
      const std::string_view digits = status_line.substr(space + 1, 3);
      std::from_chars(digits.data(), digits.data() + digits.size(), code);
    }
    return code;
  }

  bool BeginSink() {
    begun_ = true;
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> total;
    if (length >= 0) total = static_cast<std::uint64_t>(length);
    return Check(sink_.Begin(static_cast<int>(status), std::move(headers_), total));
  }

  bool Deliver(std::string_view chunk) {
    if (!begun_ && !BeginSink()) return false;
    return Check(sink_.Append(chunk));
  }

  bool Check(const Status& status) {
    if (!status.ok()) sink_error_ = status.error();
    return status.ok();
  }

  const Context& ctx_;
  CURL* const easy_;
  BodySink& sink_;
  std::vector<Header> headers_;
  int head_status_ = 0;         // of the latest head
  bool head_complete_ = false;  // its blank line arrived
  bool begun_ = false;
  std::optional<Error> sink_error_;
};

// The body of an attempt read from its BodySource as curl sends it.
class Upload {
 public:
  Status Open(const Request& request) {
    if (!request.body_source) return OkStatus();
    Result<std::unique_ptr<ByteSource>> opened = request.body_source->Open();
    if (!opened.ok()) return opened.error();
    source_ = std::move(*opened);
    return OkStatus();
  }
  static std::size_t OnRead(char* buffer, std::size_t size, std::size_t count, void* self) {
    auto* upload = static_cast<Upload*>(self);
    Result<std::size_t> n = upload->source_->Read(std::span<char>(buffer, size * count));
    if (n.ok()) return *n;
    upload->error_ = n.error();
    return CURL_READFUNC_ABORT;
  }
  const std::optional<Error>& error() const { return error_; }

 private:
  std::unique_ptr<ByteSource> source_;
  std::optional<Error> error_;
};

// Keeps an easy handle in a multi handle for the duration of a transfer.
class MultiMembership {
 public:
  MultiMembership(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    added_ = curl_multi_add_handle(multi, easy) == CURLM_OK;
  }
  ~MultiMembership() {
    if (added_) curl_multi_remove_handle(multi_, easy_);
  }
  MultiMembership(const MultiMembership&) = delete;
  MultiMembership& operator=(const MultiMembership&) = delete;
  bool added() const { return added_; }

 private:
  CURLM* const multi_;
  CURL* const easy_;
  bool added_ = false;
};

class CurlTransport final : public Transport {
 public:
  CurlTransport(UniqueShare share, std::unique_ptr<ShareLocks> locks, std::string ca_bundle,
                std::chrono::milliseconds connect_timeout)
      : locks_(std::move(locks)),
        share_(std::move(share)),
        ca_bundle_(std::move(ca_bundle)),
        connect_timeout_ms_(static_cast<long>(connect_timeout.count())) {}

  Status RoundTrip(const Context& ctx, const Attempt& attempt) override {
    const UniqueEasy easy(curl_easy_init());
    if (!easy) return Error("curl_easy_init failed");
    char error_text[CURL_ERROR_SIZE] = {};
    Exchange exchange(ctx, easy.get(), attempt.sink);
    Upload upload;
    if (Status opened = upload.Open(attempt.request); !opened.ok()) return opened;
    Result<UniqueSlist> headers = HeaderList(attempt.request);
    if (!headers.ok()) return headers.error();
    if (Status set = Configure(easy.get(), attempt, exchange, headers->get(), error_text);
        !set.ok()) {
      return set;
    }
    if (Status set = ConfigureUpload(easy.get(), attempt.request, upload); !set.ok()) return set;
    if (Status set = ConfigureProxy(easy.get(), attempt.proxy); !set.ok()) return set;
    const Result<CURLcode> code = Perform(ctx, easy.get());
    if (!code.ok()) return code.error();
    if (std::optional<Error> err = ctx.Err()) return *err;
    if (exchange.sink_error()) return *exchange.sink_error();
    if (upload.error()) return *upload.error();
    if (*code != CURLE_OK) {
      exchange.BeginIfAnswered();
      return CurlError(*code, error_text);
    }
    return exchange.Complete();
  }

  Status SupportsProxy(std::string_view proxy) const override {
    return CheckProxyScheme(proxy, kProxySchemes);
  }

 private:
  Status Configure(CURL* easy, const Attempt& attempt, Exchange& exchange, curl_slist* headers,
                   char* error_text) const {
    for (Status set : {
             SetOption(easy, CURLOPT_ERRORBUFFER, error_text, "ERRORBUFFER"),
             SetOption(easy, CURLOPT_URL, attempt.request.url.c_str(), "URL"),
             SetOption(easy, CURLOPT_HTTPHEADER, headers, "HTTPHEADER"),
             SetOption(easy, CURLOPT_NOSIGNAL, 1L, "NOSIGNAL"),
             SetOption(easy, CURLOPT_SHARE, share_.get(), "SHARE"),
             SetOption(easy, CURLOPT_COOKIEFILE, "", "COOKIEFILE"),
             SetOption(easy, CURLOPT_TIMEOUT_MS, kAttemptTimeoutMs, "TIMEOUT_MS"),
             // libcurl's limit covers the connection and the TLS handshake together.
             SetOption(easy, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms_, "CONNECTTIMEOUT_MS"),
             // Redirects are followed above the transport (redirect.hpp).
             SetOption(easy, CURLOPT_FOLLOWLOCATION, 0L, "FOLLOWLOCATION"),
             SetOption(easy, CURLOPT_PROTOCOLS_STR, "http,https", "PROTOCOLS_STR"),
             SetOption(easy, CURLOPT_MAXCONNECTS, kMaxIdleConnections, "MAXCONNECTS"),
             SetOption(easy, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds, "MAXAGE_CONN"),
             SetOption(easy, CURLOPT_EXPECT_100_TIMEOUT_MS, kExpectContinueMs, "EXPECT_100"),
             SetOption(easy, CURLOPT_SSL_VERIFYPEER, 1L, "SSL_VERIFYPEER"),
             SetOption(easy, CURLOPT_SSL_VERIFYHOST, 2L, "SSL_VERIFYHOST"),
             // Proxies are the client's decision: curl must not read the environment itself.
             SetOption(easy, CURLOPT_NOPROXY, "", "NOPROXY"),
             SetOption(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L, "SUPPRESS_CONNECT_HEADERS"),
             SetOption(easy, CURLOPT_HEADERFUNCTION, &Exchange::OnHeader, "HEADERFUNCTION"),
             SetOption(easy, CURLOPT_HEADERDATA, &exchange, "HEADERDATA"),
             SetOption(easy, CURLOPT_WRITEFUNCTION, &Exchange::OnBody, "WRITEFUNCTION"),
             SetOption(easy, CURLOPT_WRITEDATA, &exchange, "WRITEDATA"),
             SetOption(easy, CURLOPT_XFERINFOFUNCTION, &Exchange::OnProgress, "XFERINFOFUNCTION"),
             SetOption(easy, CURLOPT_XFERINFODATA, &exchange, "XFERINFODATA"),
             SetOption(easy, CURLOPT_NOPROGRESS, 0L, "NOPROGRESS"),
             ConfigureTrust(easy),
             ConfigureMethod(easy, attempt.request),
         }) {
      if (!set.ok()) return set;
    }
    return OkStatus();
  }

  // The credentials go to curl apart from the URL, which may then appear in curl's messages;
  // a proxy without a port has its scheme's default, as on Windows (curl would take 1080).
  static Status ConfigureProxy(CURL* easy, const std::optional<std::string>& proxy) {
    if (!proxy) return SetOption(easy, CURLOPT_PROXY, "", "PROXY");
    Result<ProxyUrl> parsed = ParseProxyUrl(*proxy);
    if (!parsed.ok()) return parsed.error();
    const std::string address = parsed->scheme + "://" + parsed->Authority();
    if (Status set = SetOption(easy, CURLOPT_PROXY, address.c_str(), "PROXY"); !set.ok()) {
      return set;
    }
    if (!parsed->has_credentials) return OkStatus();
    for (Status set : {
             SetOption(easy, CURLOPT_PROXYUSERNAME, parsed->user.c_str(), "PROXYUSERNAME"),
             SetOption(easy, CURLOPT_PROXYPASSWORD, parsed->password.c_str(), "PROXYPASSWORD"),
             SetOption(easy, CURLOPT_PROXYAUTH, CURLAUTH_ANY, "PROXYAUTH"),
         }) {
      if (!set.ok()) return set;
    }
    return OkStatus();
  }

  Status ConfigureTrust(CURL* easy) const {
    if (ca_bundle_.empty()) return OkStatus();
    curl_blob blob{const_cast<char*>(ca_bundle_.data()), ca_bundle_.size(), CURL_BLOB_NOCOPY};
    if (Status set = SetOption(easy, CURLOPT_CAINFO_BLOB, &blob, "CAINFO_BLOB"); !set.ok()) {
      return set;
    }
    return SetOption(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1),
                     "HTTP_VERSION");
  }

  // A body from a BodySource replaces the POSTFIELDS that ConfigureMethod set: curl then reads
  // it through the callback, announcing its size as Content-Length.
  static Status ConfigureUpload(CURL* easy, const Request& request, Upload& upload) {
    if (!request.body_source) return OkStatus();
    for (Status set : {
             SetOption(easy, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr), "POSTFIELDS"),
             SetOption(easy, CURLOPT_POST, 1L, "POST"),
             SetOption(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body_source->Size()), "POSTFIELDSIZE"),
             SetOption(easy, CURLOPT_READFUNCTION, &Upload::OnRead, "READFUNCTION"),
             SetOption(easy, CURLOPT_READDATA, &upload, "READDATA"),
         }) {
      if (!set.ok()) return set;
    }
    return OkStatus();
  }

  static Status ConfigureMethod(CURL* easy, const Request& request) {
    if (request.method == "GET" && request.body.empty() && !request.body_source) {
      return SetOption(easy, CURLOPT_HTTPGET, 1L, "HTTPGET");
    }
    if (request.method == "HEAD") return SetOption(easy, CURLOPT_NOBODY, 1L, "NOBODY");
    if (request.method != "GET") {
      // POSTFIELDS makes it a POST; CUSTOMREQUEST then renames the method (PUT, PATCH, ...).
      if (Status set = SetOption(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(request.body.size()), "POSTFIELDSIZE");
          !set.ok()) {
        return set;
      }
      if (Status set = SetOption(easy, CURLOPT_POSTFIELDS, request.body.data(), "POSTFIELDS");
          !set.ok()) {
        return set;
      }
    }
    if (request.method == "POST") return OkStatus();
    return SetOption(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str(), "CUSTOMREQUEST");
  }

  // The request's headers, and empty values for the ones curl would otherwise add by itself
  // (Accept, Expect, a form Content-Type), so the server sees what the caller set and no more.
  static Result<UniqueSlist> HeaderList(const Request& request) {
    std::vector<std::string> lines;
    for (const Header& header : request.headers) {
      lines.push_back(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    for (const char* suppressed : {"Accept", "Expect", "Content-Type"}) {
      if (FindHeader(request.headers, suppressed) == nullptr)
        lines.push_back(std::string(suppressed) + ":");
    }
    UniqueSlist list;
    for (const std::string& line : lines) {
      curl_slist* extended = curl_slist_append(list.get(), line.c_str());
      if (extended == nullptr) return Error("curl_slist_append failed");
      [[maybe_unused]] curl_slist* kept = list.release();
      list.reset(extended);
    }
    return list;
  }

  // Runs the transfer; the outer error is for the multi interface itself, the inner code is
  // the transfer's outcome.
  static Result<CURLcode> Perform(const Context& ctx, CURL* easy) {
    const UniqueMulti multi(curl_multi_init());
    if (!multi) return Error("curl_multi_init failed");
    const MultiMembership membership(multi.get(), easy);
    if (!membership.added()) return Error("curl_multi_add_handle failed");
    // Declared last: unregistered before the multi handle it wakes goes away.
    const Context::Registration wake = ctx.OnCancel([m = multi.get()] { curl_multi_wakeup(m); });
    for (int running = 1; running > 0;) {
      if (const CURLMcode mc = curl_multi_perform(multi.get(), &running); mc != CURLM_OK) {
        return Error(std::string("curl_multi_perform: ") + curl_multi_strerror(mc));
      }
      if (running == 0) break;
      if (ctx.Done()) return CURLE_ABORTED_BY_CALLBACK;
      if (const CURLMcode mc = curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
          mc != CURLM_OK) {
        return Error(std::string("curl_multi_poll: ") + curl_multi_strerror(mc));
      }
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg == CURLMSG_DONE) return message->data.result;
    }
    return Error("curl finished without a result");
  }

  // Declared before the share handle, which calls back into it until cleaned up.
  const std::unique_ptr<ShareLocks> locks_;
  const UniqueShare share_;
  const std::string ca_bundle_;
  const long connect_timeout_ms_;
};

Result<UniqueShare> NewShare(ShareLocks& locks) {
  UniqueShare share(curl_share_init());
  if (!share) return Error("curl_share_init failed");
  CURLSH* const handle = share.get();
  for (const CURLSHcode code : {
           curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &ShareLocks::Lock),
           curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &ShareLocks::Unlock),
           curl_share_setopt(handle, CURLSHOPT_USERDATA, &locks),
           curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE),
           curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS),
           curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION),
           curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT),
       }) {
    if (code != CURLSHE_OK)
      return Error(std::string("curl_share_setopt: ") + curl_share_strerror(code));
  }
  return share;
}

}  // namespace

Result<std::shared_ptr<Transport>> NewPlatformTransport(const TransportSettings& settings) {
  if (Status init = EnsureCurlInitialized(); !init.ok()) return init.error();
  auto locks = std::make_unique<ShareLocks>();
  Result<UniqueShare> share = NewShare(*locks);
  if (!share.ok()) return share.error();
  std::string bundle = settings.extra_roots.empty() ? "" : BuildCaBundle(settings.extra_roots);
  return FollowRedirects(std::make_shared<CurlTransport>(
      std::move(*share), std::move(locks), std::move(bundle), settings.connect_timeout));
}

}  // namespace kelvarin::http
