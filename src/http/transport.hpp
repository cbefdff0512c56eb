// One attempt of one request, without retries: the seam between the client's policy (common
// headers, proxy choice, retries) and the platform's HTTP stack (libcurl, WinHTTP) or a
// scripted stand-in in tests. Implementations must allow concurrent RoundTrip calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "http/message.hpp"

namespace kelvarin::http {

// Receives the final response of an attempt (redirects already followed).
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Once, with the status and headers, before any body byte. An error ends the attempt with it.
  virtual Status Begin(int status, std::vector<Header> headers,
                       std::optional<std::uint64_t> content_length) = 0;
  // Each piece of the body, in order. An error ends the attempt with it.
  virtual Status Append(std::string_view chunk) = 0;
};

struct Attempt {
  const Request& request;  // every header to send is in it
  // "scheme://[user:password@]host[:port]" (proxy_url.hpp), or a direct connection.
  std::optional<std::string> proxy;
  BodySink& sink;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the request and streams the answer into the sink. Success means the whole body was
  // delivered, after Begin. A failure before Begin means no response came (connection, TLS,
  // time-out), except kErrTooManyRedirects (redirect.hpp): answers came, but only redirects.
  // Once ctx fires the attempt stops promptly with an error wrapping ctx's error.
  virtual Status RoundTrip(const Context& ctx, const Attempt& attempt) = 0;
  // Whether attempts can go through this proxy; the error says why not without quoting the
  // proxy's credentials. Any proxy unless a transport knows better.
  virtual Status SupportsProxy(std::string_view /*proxy*/) const { return OkStatus(); }
};

}  // namespace kelvarin::http
