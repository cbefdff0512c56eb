// The process's one HTTP client, shared by every thread: it adds the common headers to each
// request, picks the proxy from the environment (read once, at the first request), sends one
// attempt at a time through a Transport and retries attempts that got no response (retry.hpp).
// A response of any status is final. All member functions are thread-safe; SetCommonHeader may
// run while other requests are under way (those keep the headers they started with).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "http/download_target.hpp"
#include "http/message.hpp"
#include "http/proxy.hpp"
#include "http/retry.hpp"
#include "http/transport.hpp"
#include "platform/environment.hpp"

namespace kelvarin::http {

// Where the proxy variables come from; the process environment unless a test says otherwise.
using EnvironmentSource = std::function<platform::EnvironmentMap()>;

class Client {
  struct PrivateTag {};

 public:
  // A client on the platform's transport. `ca_cert_path` (may be empty) names a PEM file whose
  // certificates are trusted in addition to the system's roots (ca_file.hpp for its errors).
  static Result<std::shared_ptr<Client>> New(const std::string& ca_cert_path,
                                             const std::string& user_agent);
  static std::shared_ptr<Client> NewWithTransport(
      std::shared_ptr<Transport> transport, std::string user_agent, RetryOptions retry = {},
      EnvironmentSource environment = platform::EnvironmentSnapshot);

  Client(PrivateTag, std::shared_ptr<Transport> transport, RetryOptions retry,
         EnvironmentSource environment);

  // Sends the request with the common headers (the request's own headers win), retrying as
  // retry.hpp says. Fails only when no response came (or its body could not be read), or at
  // once, without an attempt, when the chosen proxy is one the transport cannot use (the error
  // names its scheme and variable, never its credentials); the error names the method and URL
  // and wraps the cause (kErrCanceled and kErrDeadlineExceeded stay reachable with Is).
  Result<Response> Do(const Context& ctx, Request request) const;

  // Streams the body of a 2xx response into `target` (status and headers in the Response, body
  // empty), calling `progress` (may be empty) after every piece written. A non-2xx response
  // comes back with the first kMaxErrorBody bytes of its body (body_sink.hpp) and nothing is
  // written. A transfer that fails half-way leaves nothing behind.
  Result<Response> Download(const Context& ctx, Request request, DownloadTarget& target,
                            ProgressCallback progress) const;

  // Adds or replaces (by name, ignoring case) a header sent with every later request.
  void SetCommonHeader(std::string name, std::string value);
  std::vector<Header> CommonHeaders() const;

 private:
  Request WithCommonHeaders(Request request) const;
  Result<std::optional<std::string>> ProxyFor(const Request& request) const;

  const std::shared_ptr<Transport> transport_;
  const RetryOptions retry_;
  const EnvironmentSource environment_;

  mutable std::mutex headers_mutex_;
  std::vector<Header> common_headers_;

  mutable std::once_flag proxy_once_;
  mutable std::optional<ProxySelector> proxy_;
};

}  // namespace kelvarin::http
