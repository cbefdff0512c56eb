/*
 * Builds test helpers on loopback sockets: a port with no listener, and a wake signal that can
 * interrupt a blocked receive. The signal is a connected socket pair, so one wait can watch it
 * together with the connection being read.
 */
#include "support/loopback_socket.hpp"

#include <string>

namespace kelvarin::testing {

Error PortTakenError(std::uint16_t port) {
  return Error("port " + std::to_string(port) +
                   " on 127.0.0.1 is already taken by another program; stop it and try again",
               kErrPortTaken);
}

// Port 0 lets the system pick a free port. Nothing reserves it afterwards.
Result<std::uint16_t> ClosedLoopbackPort() {
  Result<Socket> listener = ListenLoopback(0);
  if (!listener.ok()) return listener.error();
  return LocalPort(*listener);  // closed when the listener goes out of scope
}

Result<WakeSignal> WakeSignal::New() {
  Result<Socket> listener = ListenLoopback(0);
  if (!listener.ok()) return listener.error();
  Result<std::uint16_t> port = LocalPort(*listener);
  if (!port.ok()) return port.error();
  WakeSignal signal;
  // Connecting before accepting works on one thread because the listening socket queues the
  // connection.
  Result<Socket> writer = ConnectLoopback(*port);
  if (!writer.ok()) return writer.error();
  Result<Socket> reader = Accept(*listener);
  if (!reader.ok()) return reader.error();
  signal.writer_ = std::move(*writer);
  signal.reader_ = std::move(*reader);
  return signal;
}

// The byte is never read, so the reader stays readable for every later wait.
void WakeSignal::Raise() const { [[maybe_unused]] Status sent = SendAll(writer_, "!"); }

Result<std::size_t> ReceiveUnlessWoken(const Socket& socket, const WakeSignal& wake, char* buffer,
                                       std::size_t size) {
  Result<bool> readable = WaitReadable(socket, wake);
  if (!readable.ok()) return readable.error();
  // Zero is also what a closed peer gives, so callers stop the same way for both.
  if (!*readable) return std::size_t{0};
  return Receive(socket, buffer, size);
}

}  // namespace kelvarin::testing
