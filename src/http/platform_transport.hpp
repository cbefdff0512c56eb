// The platform's HTTP stack as a Transport: libcurl on POSIX, WinHTTP on Windows. Both apply
// the same settings: 120 s for each request sent (a redirect is a new one), 10 s to connect and
// 10 s for the TLS handshake (libcurl counts both against one limit), redirects as redirect.hpp
// says, cookies kept for the transport's life, connections pooled, TLS always verified against
// the system's roots plus `extra_roots`. Proxies: http ones on both, with the credentials of
// their URL (Basic, Digest, NTLM or Negotiate, as the proxy asks; WinHTTP falls back to the
// logged-on user's for NTLM and Negotiate); https and SOCKS ones on libcurl only. A transport is
// shared by all requests of a client; RoundTrip is thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "http/transport.hpp"

namespace kelvarin::http {

struct TransportSettings {
  std::string user_agent;
  // DER certificates trusted in addition to the system's roots (see ca_file.hpp). When given,
  // only HTTP/1.1 is offered in the TLS handshake.
  std::vector<std::string> extra_roots;
  // How long making a connection may take, and then its TLS handshake (through a proxy: the
  // tunnel and the handshake).
  std::chrono::milliseconds connect_timeout{10'000};
};

Result<std::shared_ptr<Transport>> NewPlatformTransport(const TransportSettings& settings);

}  // namespace kelvarin::http
