// A small blocking TCP layer over loopback for the test servers: BSD sockets on POSIX, Winsock
// on Windows. Each Socket is owned by one thread at a time, except Shutdown, which another
// thread may call to wake a thread blocked on that socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "base/handle.hpp"

namespace kelvarin::testing {

struct SocketTraits {
  // A descriptor on POSIX, a SOCKET on Windows; both fit and both use all-ones as "none".
  using Value = std::intptr_t;
  static Value Invalid() { return -1; }
  static bool IsValid(Value socket) { return socket != -1; }
  static void Close(Value socket);
};
using Socket = UniqueHandle<SocketTraits>;

// A fixed port held by another program: the caller must not go on and talk to that program.
inline constexpr ErrorKind kErrPortTaken{"port already taken"};
Error PortTakenError(std::uint16_t port);

// A listening socket on 127.0.0.1 that no other socket may share; port 0 picks a free one.
Result<Socket> ListenLoopback(std::uint16_t port);
Result<std::uint16_t> LocalPort(const Socket& socket);
Result<Socket> Accept(const Socket& listener);
Result<Socket> ConnectLoopback(std::uint16_t port);

// Bytes received, 0 once the peer closed (or the socket was shut down).
Result<std::size_t> Receive(const Socket& socket, char* buffer, std::size_t size);

// Something other threads wait on together with their socket: once raised, every wait returns.
// (Shutting a socket down does not wake a thread blocked on it everywhere; Wine's does not.)
class WakeSignal {
 public:
  static Result<WakeSignal> New();
  void Raise() const;
  const Socket& readable() const { return reader_; }

 private:
  Socket reader_;
  Socket writer_;
};

// Waits until `socket` has something to read (data, a connection or its end); false when
// `wake` was raised first.
Result<bool> WaitReadable(const Socket& socket, const WakeSignal& wake);
// Receive that gives 0 (as a closed connection) once `wake` is raised.
Result<std::size_t> ReceiveUnlessWoken(const Socket& socket, const WakeSignal& wake, char* buffer,
                                       std::size_t size);
Status SendAll(const Socket& socket, std::string_view data);
// Ends both directions: a thread blocked in Receive or Accept on it returns.
void Shutdown(const Socket& socket);

// A loopback port on which nothing listens (it was free a moment ago).
Result<std::uint16_t> ClosedLoopbackPort();

}  // namespace kelvarin::testing
