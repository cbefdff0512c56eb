// The platform's HTTP stack as a Transport: libcurl on POSIX, WinHTTP on Windows. Both apply
// the same settings: 120 s per attempt, 10 s to connect (and, as far as the stack allows, to
// finish the TLS handshake), up to 10 redirects, cookies kept for the transport's life,
// connections pooled, TLS always verified against the system's roots plus `extra_roots`.
// A transport is shared by all requests of a client; RoundTrip is thread-safe.
#pragma once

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
};

Result<std::shared_ptr<Transport>> NewPlatformTransport(const TransportSettings& settings);

}  // namespace kelvarin::http
