/*
 * Implements the loopback socket layer on Winsock. NewSocket starts Winsock before it creates a
 * socket, so ListenLoopback and ConnectLoopback need no set-up by the caller, and the functions
 * that take a Socket rely on one made that way. Failures carry the code from WSAGetLastError,
 * turned into an Error by SocketError. WaitReadable watches a socket together with a wake signal,
 * so a thread can wait there before Accept or Receive and still be called off.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/win_util.hpp"
#include "support/loopback_socket.hpp"

namespace kelvarin::testing {

namespace {

SOCKET Handle(const Socket& socket) { return static_cast<SOCKET>(socket.get()); }

// Winsock must be started once per process before any other call.
Status EnsureWinsock() {
  // A local static is initialised once even when several threads arrive together. Its result is
  // kept, so after a failed start every later call reports the same code.
  static const int started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  // WSAStartup returns its error code directly instead of leaving it for WSAGetLastError, so
  // SocketError would not do here.
  if (started != 0) return platform::WinError("WSAStartup", static_cast<DWORD>(started));
  return OkStatus();
}

// Call it straight after the failing call: another Winsock call may replace the thread's last
// error.
Error SocketError(std::string_view operation) {
  return platform::WinError(operation, static_cast<DWORD>(::WSAGetLastError()));
}

sockaddr_in LoopbackAddress(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

Result<Socket> NewSocket() {
  if (Status started = EnsureWinsock(); !started.ok()) return started.error();
  // Not inherited: a child process must not keep a test server's connection open.
  Socket socket(static_cast<std::intptr_t>(
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)));
  // INVALID_SOCKET is all ones, which the cast to intptr_t turns into -1, the value SocketTraits
  // treats as none.
  if (!socket) return SocketError("socket");
  return socket;
}

}  // namespace

void SocketTraits::Close(Value socket) { ::closesocket(static_cast<SOCKET>(socket)); }

Result<Socket> ListenLoopback(std::uint16_t port) {
  Result<Socket> socket = NewSocket();
  if (!socket.ok()) return socket;
  // Without it Windows lets a socket with SO_REUSEADDR take over the port.
  const BOOL exclusive = TRUE;
  ::setsockopt(Handle(*socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  const sockaddr_in address = LoopbackAddress(port);
  if (::bind(Handle(*socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int code = ::WSAGetLastError();
    // Windows can refuse a port that another socket holds exclusively with WSAEACCES instead of
    // WSAEADDRINUSE, so both count as taken.
    if (code == WSAEADDRINUSE || code == WSAEACCES) return PortTakenError(port);
    return SocketError("bind");
  }
  if (::listen(Handle(*socket), SOMAXCONN) != 0) return SocketError("listen");
  return socket;
}

Result<std::uint16_t> LocalPort(const Socket& socket) {
  sockaddr_in address{};
  int size = sizeof address;
  if (::getsockname(Handle(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return SocketError("getsockname");
  }
  return ntohs(address.sin_port);
}

// accept has no flag against inheritance, so the handle's inherit flag is cleared afterwards;
// NewSocket gets the same effect at creation.
Result<Socket> Accept(const Socket& listener) {
  Socket accepted(static_cast<std::intptr_t>(::accept(Handle(listener), nullptr, nullptr)));
  if (!accepted) return SocketError("accept");
  ::SetHandleInformation(reinterpret_cast<HANDLE>(accepted.get()), HANDLE_FLAG_INHERIT, 0);
  return accepted;
}

Result<Socket> ConnectLoopback(std::uint16_t port) {
  Result<Socket> socket = NewSocket();
  if (!socket.ok()) return socket;
  const sockaddr_in address = LoopbackAddress(port);
  if (::connect(Handle(*socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
      0) {
    return SocketError("connect");
  }
  return socket;
}

Result<std::size_t> Receive(const Socket& socket, char* buffer, std::size_t size) {
  const int received = ::recv(Handle(socket), buffer, static_cast<int>(size), 0);
  if (received == SOCKET_ERROR) {
    // A shut-down or reset connection is a closed one for the servers' purposes.
    const int error = ::WSAGetLastError();
    if (error == WSAECONNRESET || error == WSAESHUTDOWN || error == WSAECONNABORTED) return 0;
    return SocketError("recv");
  }
  // 0 here means that the peer closed its side in an orderly way; the error codes above are folded
  // into the same answer.
  return static_cast<std::size_t>(received);
}

Status SendAll(const Socket& socket, std::string_view data) {
  while (!data.empty()) {
    const int sent = ::send(Handle(socket), data.data(), static_cast<int>(data.size()), 0);
    if (sent == SOCKET_ERROR) return SocketError("send");
    // send may take only a part: if it accepts 6 of 10 bytes, the last 4 go in the next round.
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return OkStatus();
}

Result<bool> WaitReadable(const Socket& socket, const WakeSignal& wake) {
  WSAPOLLFD fds[2] = {{Handle(socket), POLLRDNORM, 0}, {Handle(wake.readable()), POLLRDNORM, 0}};
  for (;;) {
    if (::WSAPoll(fds, 2, -1) == SOCKET_ERROR) return SocketError("WSAPoll");
    // The wake signal is checked first, so it wins when both are ready. Any event counts, because
    // WSAPoll also reports a hang-up or an error without being asked.
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

void Shutdown(const Socket& socket) { ::shutdown(Handle(socket), SD_BOTH); }

}  // namespace kelvarin::testing
