/*
 * Implements the loopback socket layer on BSD socket calls. ListenLoopback and ConnectLoopback
 * both start from NewSocket and LoopbackAddress, and a failed call is reported with the errno it
 * left. A port bound as 0 gets its real number from LocalPort. WaitReadable watches a socket
 * together with a wake signal, so a thread can wait there before Accept or Receive and still be
 * called off.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_util.hpp"
#include "support/loopback_socket.hpp"

namespace kelvarin::testing {

namespace {

int Fd(const Socket& socket) { return static_cast<int>(socket.get()); }

sockaddr_in LoopbackAddress(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

Result<Socket> NewSocket() {
  // SOCK_CLOEXEC marks the descriptor in the same step that creates it, so a program started by
  // another thread in between cannot inherit it.
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return platform::PosixError("socket", errno);
  return socket;
}

}  // namespace

void SocketTraits::Close(Value socket) { ::close(static_cast<int>(socket)); }

Result<Socket> ListenLoopback(std::uint16_t port) {
  Result<Socket> socket = NewSocket();
  if (!socket.ok()) return socket;
  const int yes = 1;
  ::setsockopt(Fd(*socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  const sockaddr_in address = LoopbackAddress(port);
  if (::bind(Fd(*socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Kept apart from other bind failures, so that a caller can recognise kErrPortTaken.
    if (errno == EADDRINUSE) return PortTakenError(port);
    return platform::PosixError("bind", errno);
  }
  if (::listen(Fd(*socket), SOMAXCONN) != 0) return platform::PosixError("listen", errno);
  return socket;
}

Result<std::uint16_t> LocalPort(const Socket& socket) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return platform::PosixError("getsockname", errno);
  }
  // The kernel fills in the port in network byte order, also when it chose the port itself for a
  // bind to 0.
  return ntohs(address.sin_port);
}

Result<Socket> Accept(const Socket& listener) {
  for (;;) {
    Socket accepted(::accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC));
    if (accepted) return accepted;
    // A signal that interrupts the wait is no failure: the loop accepts again.
    if (errno != EINTR) return platform::PosixError("accept", errno);
  }
}

Result<Socket> ConnectLoopback(std::uint16_t port) {
  Result<Socket> socket = NewSocket();
  if (!socket.ok()) return socket;
  const sockaddr_in address = LoopbackAddress(port);
  if (::connect(Fd(*socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return platform::PosixError("connect", errno);
  }
  return socket;
}

Result<std::size_t> Receive(const Socket& socket, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t received = ::recv(Fd(socket), buffer, size, 0);
    if (received >= 0) return static_cast<std::size_t>(received);
    // A reset connection is a closed one for the servers' purposes.
    if (errno == ECONNRESET) return 0;
    if (errno != EINTR) return platform::PosixError("recv", errno);
  }
}

Status SendAll(const Socket& socket, std::string_view data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE, which by default ends
    // the process; with it, send fails with EPIPE.
    const ssize_t sent = ::send(Fd(socket), data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return platform::PosixError("send", errno);
    }
    // send may take only a part: if it accepts 6 of 10 bytes, the last 4 go in the next round.
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return OkStatus();
}

Result<bool> WaitReadable(const Socket& socket, const WakeSignal& wake) {
  pollfd fds[2] = {{Fd(socket), POLLIN, 0}, {Fd(wake.readable()), POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return platform::PosixError("poll", errno);
    }
    // The wake signal is checked first, so it wins when both are ready. Any event counts, because
    // poll also reports a hang-up or an error without being asked.
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

void Shutdown(const Socket& socket) { ::shutdown(Fd(socket), SHUT_RDWR); }

}  // namespace kelvarin::testing
