// HTTPS for the transport tests of both builds: tls_frontend.py, run with the host's python3
// and openssl, makes a throw-away CA and a certificate for 127.0.0.1, localhost and
// backend.test, and forwards decrypted connections to a loopback port (a FakeBackend). The
// front lives as long as this object holds its control connection. One owner.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "support/host_process.hpp"
#include "support/loopback_socket.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::testing {

class TlsFrontend {
  struct PrivateTag {};

 public:
  struct Authorities {
    std::string root_pem;
    std::string intermediate_pem;  // issued by the root; issued the server's certificate
  };

  static Result<std::unique_ptr<TlsFrontend>> Start(std::uint16_t upstream_port);
  TlsFrontend(PrivateTag, std::unique_ptr<ScratchDir> scratch, HostProcess process,
              std::uint16_t port, Authorities authorities, Socket control);

  std::uint16_t port() const { return port_; }
  // The test CA's certificate, PEM.
  const std::string& ca_pem() const { return authorities_.root_pem; }
  const std::string& intermediate_pem() const { return authorities_.intermediate_pem; }
  // "https://<host>:<port>"; the certificate is valid for 127.0.0.1, localhost, backend.test.
  std::string Url(std::string_view host = "127.0.0.1") const;

 private:
  std::unique_ptr<ScratchDir> scratch_;
  HostProcess process_;
  std::uint16_t port_;
  Authorities authorities_;
  Socket control_;  // declared last: closing it first ends the front before it is reaped
};

}  // namespace kelvarin::testing
