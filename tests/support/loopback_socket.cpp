#include "support/loopback_socket.hpp"

namespace kelvarin::testing {

Result<std::uint16_t> ClosedLoopbackPort() {
  Result<Socket> listener = ListenLoopback(0);
  if (!listener.ok()) return listener.error();
  return LocalPort(*listener);  // closed when the listener goes out of scope
}

}  // namespace kelvarin::testing
