#include "http/redirect.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace kelvarin::http {

namespace {

constexpr std::array<std::string_view, 2> kCredentialHeaders = {"Authorization", "Cookie"};

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool IsCredential(const Header& header) {
  return std::any_of(kCredentialHeaders.begin(), kCredentialHeaders.end(),
                     [&](std::string_view name) { return HeaderNameEquals(header.name, name); });
}

// What browsers (and libcurl and WinHTTP by default) do: the body does not follow a 303, nor a
// 301 or 302 to a POST.
bool BecomesGet(int status, const std::string& method) {
  if (status == 303) return method != "HEAD";
  return (status == 301 || status == 302) && method == "POST";
}

void DropBody(Request& request) {
  request.method = "GET";
  request.body.clear();
  request.body_source.reset();
  std::erase_if(request.headers, [](const Header& header) {
    return HeaderNameEquals(header.name, "Content-Type") ||
           HeaderNameEquals(header.name, "Content-Length");
  });
}

// The credentials of the original request, and only where it was sent.
void SetCredentials(Request& next, const Request& original, bool same_origin) {
  std::erase_if(next.headers, IsCredential);
  if (!same_origin) return;
  for (const Header& header : original.headers) {
    if (IsCredential(header)) next.headers.push_back(header);
  }
}

// Hands a final answer on to the caller's sink and swallows a redirect that is followed.
class HopSink final : public BodySink {
 public:
  HopSink(BodySink& sink, const Request& original, const Request& current, const Url& current_url)
      : sink_(sink), original_(original), current_(current), current_url_(current_url) {}

  Status Begin(int status, std::vector<Header> headers,
               std::optional<std::uint64_t> content_length) override {
    if (IsRedirect(status)) {
      if (const Header* location = FindHeader(headers, "Location")) {
        next_ = RedirectedRequest(original_, current_, current_url_, status, location->value);
        if (next_) return OkStatus();
      }
    }
    return sink_.Begin(status, std::move(headers), content_length);
  }

  Status Append(std::string_view chunk) override {
    return next_ ? OkStatus() : sink_.Append(chunk);
  }

  std::optional<Request>& next() { return next_; }

 private:
  BodySink& sink_;
  const Request& original_;
  const Request& current_;
  const Url& current_url_;
  std::optional<Request> next_;
};

class RedirectingTransport final : public Transport {
 public:
  explicit RedirectingTransport(std::shared_ptr<Transport> single_hop)
      : single_hop_(std::move(single_hop)) {}

  Status RoundTrip(const Context& ctx, const Attempt& attempt) override {
    Request current = attempt.request;
    for (int redirects = 0;; ++redirects) {
      Result<Url> url = ParseUrl(current.url);
      if (!url.ok()) return url.error();
      HopSink hop(attempt.sink, attempt.request, current, *url);
      const Status sent = single_hop_->RoundTrip(ctx, {current, attempt.proxy, hop});
      if (!sent.ok() || !hop.next()) return sent;
      if (redirects == kMaxRedirects) {
        return Error("stopped after " + std::to_string(kMaxRedirects) + " redirects",
                     kErrTooManyRedirects);
      }
      current = std::move(*hop.next());
    }
  }

  Status SupportsProxy(std::string_view proxy) const override {
    return single_hop_->SupportsProxy(proxy);
  }

 private:
  const std::shared_ptr<Transport> single_hop_;
};

}  // namespace

std::shared_ptr<Transport> FollowRedirects(std::shared_ptr<Transport> single_hop) {
  return std::make_shared<RedirectingTransport>(std::move(single_hop));
}

std::optional<Request> RedirectedRequest(const Request& original, const Request& current,
                                         const Url& current_url, int status,
                                         std::string_view location) {
  Result<Url> target = ResolveReference(current_url, location);
  if (!target.ok()) return std::nullopt;
  // Never from an encrypted connection to a clear one.
  if (current_url.scheme == "https" && target->scheme == "http") return std::nullopt;
  Request next = current;
  next.url = target->ToString();
  if (BecomesGet(status, next.method)) DropBody(next);
  Result<Url> origin = ParseUrl(original.url);
  SetCredentials(next, original, origin.ok() && SameOrigin(*target, *origin));
  return next;
}

}  // namespace kelvarin::http
