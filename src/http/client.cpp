/*
 * Sends requests for Do and Download through one retry loop; the two differ only in the sink that
 * receives the body. Each call picks the proxy, adds the common headers, and then hands a finished
 * request to SendWithRetries. The common headers are guarded by headers_mutex_ because they may
 * change at any time, while the proxy settings are read once under proxy_once_ and stay fixed.
 */
#include "http/client.hpp"

#include <utility>

#include "http/body_sink.hpp"
#include "http/ca_file.hpp"
#include "http/platform_transport.hpp"
#include "http/redirect.hpp"
#include "http/url.hpp"

namespace kelvarin::http {

namespace {

// Attempts until one gets a response, the context fires or the retries run out. Each attempt
// gets a fresh sink from `make_sink`, so nothing of a failed attempt leaks into the next.
template <class MakeSink>
Result<Response> SendWithRetries(Transport& transport, const RetryOptions& retry,
                                 const Context& ctx, const Request& request,
                                 const std::optional<std::string>& proxy, MakeSink make_sink) {
  const std::string what = request.method + " " + request.url;
  for (int retries = 0;; ++retries) {
    // Checked before each attempt, so a context cancelled beforehand sends nothing and one
    // cancelled during the wait below ends the loop here.
    if (std::optional<Error> err = ctx.Err()) return Wrap(what, *err);
    auto sink = make_sink();
    const Status sent = transport.RoundTrip(ctx, Attempt{request, proxy, sink});
    if (sent.ok()) {
      Result<Response> finished = sink.Finish();
      if (!finished.ok()) return Wrap(what, finished.error());
      return finished;
    }
    // Comes before the decision to retry, so a shared download target is cleared before the next
    // attempt's sink uses it.
    sink.Discard();
    // A response that arrived is final even when its body broke off; so is a cancellation, and
    // a redirect loop: the server answered, and would answer the same way again.
    if (ctx.Done() || sink.begun() || Is(sent.error(), kErrTooManyRedirects)) {
      return Wrap(what, sent.error());
    }
    // retries counts the attempts before this one: with max_retries at 5, the sixth failure
    // arrives with retries at 5 and is reported as 6 attempts.
    if (retries >= retry.max_retries) {
      return Wrap(what + " giving up after " + std::to_string(retries + 1) + " attempts",
                  sent.error());
    }
    retry.sleep(RetryWait(retries + 1, retry.random));
  }
}

// A match is replaced whole, so the new spelling of the name is kept too. Names stay unique in a
// list filled only through this function.
void SetHeader(std::vector<Header>& headers, std::string name, std::string value) {
  for (Header& header : headers) {
    if (HeaderNameEquals(header.name, name)) {
      header = {std::move(name), std::move(value)};
      return;
    }
  }
  headers.push_back({std::move(name), std::move(value)});
}

}  // namespace

Result<std::shared_ptr<Client>> Client::New(const std::string& ca_cert_path,
                                            const std::string& user_agent) {
  TransportSettings settings{user_agent, {}};
  if (!ca_cert_path.empty()) {
    // A path that was given but cannot be loaded fails the construction; the client does not fall
    // back to the system's roots alone.
    Result<std::vector<std::string>> roots = LoadCaCertificates(ca_cert_path);
    if (!roots.ok()) return roots.error();
    settings.extra_roots = std::move(*roots);
  }
  Result<std::shared_ptr<Transport>> transport = NewPlatformTransport(settings);
  if (!transport.ok()) return transport.error();
  return NewWithTransport(std::move(*transport), user_agent);
}

std::shared_ptr<Client> Client::NewWithTransport(std::shared_ptr<Transport> transport,
                                                 std::string user_agent, RetryOptions retry,
                                                 EnvironmentSource environment) {
  auto client = std::make_shared<Client>(PrivateTag{}, std::move(transport), std::move(retry),
                                         std::move(environment));
  client->SetCommonHeader("User-Agent", std::move(user_agent));
  return client;
}

// Public because make_shared has to call it; the private tag keeps code outside the class from
// doing so.
Client::Client(PrivateTag, std::shared_ptr<Transport> transport, RetryOptions retry,
               EnvironmentSource environment)
    : transport_(std::move(transport)),
      retry_(std::move(retry)),
      environment_(std::move(environment)) {}

Result<Response> Client::Do(const Context& ctx, Request request) const {
  Result<std::optional<std::string>> proxy = ProxyFor(request);
  // The request is moved from only after this point, so its method and URL are still there for the
  // error.
  if (!proxy.ok()) return Wrap(request.method + " " + request.url, proxy.error());
  const Request full = WithCommonHeaders(std::move(request));
  return SendWithRetries(*transport_, retry_, ctx, full, *proxy, [] { return MemorySink(); });
}

Result<Response> Client::Download(const Context& ctx, Request request, DownloadTarget& target,
                                  ProgressCallback progress) const {
  Result<std::optional<std::string>> proxy = ProxyFor(request);
  if (!proxy.ok()) return Wrap(request.method + " " + request.url, proxy.error());
  const Request full = WithCommonHeaders(std::move(request));
  // The target is shared by reference between attempts, while each sink gets its own copy of
  // progress, so a retry still has a callback.
  return SendWithRetries(*transport_, retry_, ctx, full, *proxy,
                         [&] { return TargetSink(target, progress); });
}

void Client::SetCommonHeader(std::string name, std::string value) {
  std::lock_guard lock(headers_mutex_);
  SetHeader(common_headers_, std::move(name), std::move(value));
}

// Returns a copy, so the lock is not held while a request is put together or sent.
std::vector<Header> Client::CommonHeaders() const {
  std::lock_guard lock(headers_mutex_);
  return common_headers_;
}

Request Client::WithCommonHeaders(Request request) const {
  for (Header& common : CommonHeaders()) {
    if (FindHeader(request.headers, common.name) == nullptr) {
      request.headers.push_back(std::move(common));
    }
  }
  return request;
}

// A proxy the transport cannot use is a setting to fix, not a failure to try again.
Result<std::optional<std::string>> Client::ProxyFor(const Request& request) const {
  Result<Url> url = ParseUrl(request.url);
  if (!url.ok()) return url.error();
  // Runs after the URL has parsed, so a request with a bad URL does not trigger the one reading of
  // the environment.
  std::call_once(proxy_once_,
                 [&] { proxy_.emplace(ProxySettingsFromEnvironment(environment_())); });
  std::optional<SelectedProxy> proxy = proxy_->For(*url);
  // An empty optional means a direct connection, which is not an error.
  if (!proxy) return std::optional<std::string>();
  if (Status usable = transport_->SupportsProxy(proxy->url); !usable.ok()) {
    return Error(usable.error().Message() + " in " + proxy->variable);
  }
  return std::optional<std::string>(std::move(proxy->url));
}

}  // namespace kelvarin::http
