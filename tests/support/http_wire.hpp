// HTTP/1.1 on the server side of a test socket: reads requests (Content-Length or chunked
// bodies) and writes responses. Used by one connection thread at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "http/message.hpp"
#include "support/loopback_socket.hpp"

namespace kelvarin::testing {

struct WireRequest {
  std::string method;
  std::string target;  // as on the request line
  std::vector<http::Header> headers;
  std::string body;

  bool WantsClose() const;  // "Connection: close"
};

class RequestReader {
 public:
  // Reading stops, as if the peer had closed, once `wake` is raised.
  RequestReader(const Socket& socket, const WakeSignal& wake) : socket_(socket), wake_(wake) {}
  // The next request, or nothing when the peer closed the connection between requests.
  Result<std::optional<WireRequest>> Next();

 private:
  // Reads until `buffer_` holds at least `size` bytes; false when the peer closed first.
  Result<bool> Fill(std::size_t size);
  Result<std::optional<std::string>> ReadLine();
  Result<std::string> ReadChunkedBody();

  const Socket& socket_;
  const WakeSignal& wake_;
  std::string buffer_;
};

// "HTTP/1.1 <status> <reason>", the headers, Content-Length (unless given) and the body.
std::string FormatResponseHead(int status, const std::vector<http::Header>& headers,
                               std::size_t content_length);

}  // namespace kelvarin::testing
