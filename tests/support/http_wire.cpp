/*
 * Parses requests from a byte stream and formats response heads. Next reads the request line, the
 * headers up to a blank line, then the body; ReadLine and ReadChunkedBody get their bytes through
 * Fill. They share buffer_, from which each consumes exactly what it parsed, so bytes of a
 * following request that arrived early wait there for the next call. After an error the position
 * in the stream is no longer known to be a request boundary.
 */
#include "support/http_wire.hpp"

#include <charconv>

namespace kelvarin::testing {

namespace {

constexpr std::size_t kReadSize = 16 * 1024;
constexpr std::size_t kMaxLine = 64 * 1024;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

Result<std::size_t> ParseSize(std::string_view text, int base) {
  std::size_t value = 0;
  text = Trim(text);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || text.empty()) return Error("bad length \"" + std::string(text) + "\"");
  (void)end;
  return value;
}

}  // namespace

// A missing header means the connection stays open, the HTTP/1.1 default.
bool WireRequest::WantsClose() const {
  const http::Header* connection = http::FindHeader(headers, "Connection");
  return connection != nullptr && http::HeaderNameEquals(connection->value, "close");
}

// The size is a total for buffer_, not an amount to add, and a receive may bring more than asked.
// A raised wake signal arrives as zero bytes, so it also gives false.
Result<bool> RequestReader::Fill(std::size_t size) {
  char chunk[kReadSize];
  while (buffer_.size() < size) {
    Result<std::size_t> received = ReceiveUnlessWoken(socket_, wake_, chunk, sizeof chunk);
    if (!received.ok()) return received.error();
    if (*received == 0) return false;
    buffer_.append(chunk, *received);
  }
  return true;
}

Result<std::optional<std::string>> RequestReader::ReadLine() {
  for (;;) {
    // The line end is removed from buffer_ but not returned, so a blank line comes back as an
    // empty string, distinct from the empty optional that means the stream ended.
    if (const std::size_t end = buffer_.find("\r\n"); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      return std::optional<std::string>(std::move(line));
    }
    // Checked only while no line end is buffered, this bounds how much a peer can make the reader
    // hold in search of one.
    if (buffer_.size() > kMaxLine) return Error("header line too long");
    // One byte beyond what is held forces at least one receive.
    Result<bool> more = Fill(buffer_.size() + 1);
    if (!more.ok()) return more.error();
    if (!*more) return std::optional<std::string>();
  }
}

Result<std::string> RequestReader::ReadChunkedBody() {
  std::string body;
  for (;;) {
    Result<std::optional<std::string>> size_line = ReadLine();
    if (!size_line.ok()) return size_line.error();
    if (!*size_line) return Error("connection closed inside a chunked body");
    // The size is hexadecimal, and anything from a semicolon on is a chunk extension, which is
    // dropped: "1a;x=y" gives 26.
    Result<std::size_t> size = ParseSize((*size_line)->substr(0, (*size_line)->find(';')), 16);
    if (!size.ok()) return size.error();
    // The two extra bytes are the line end after the chunk data. For "5\r\nhello\r\n", 7 bytes are
    // awaited, 5 appended and 7 erased. The zero chunk has no data, so its two bytes are the blank
    // line that ends the body.
    Result<bool> filled = Fill(*size + 2);
    if (!filled.ok()) return filled.error();
    if (!*filled) return Error("connection closed inside a chunk");
    body.append(buffer_, 0, *size);
    buffer_.erase(0, *size + 2);
    if (*size == 0) return body;  // trailers are not used by the clients under test
  }
}

Result<std::optional<WireRequest>> RequestReader::Next() {
  Result<std::optional<std::string>> request_line = ReadLine();
  if (!request_line.ok()) return request_line.error();
  if (!*request_line) return std::optional<WireRequest>();
  WireRequest request;
  const std::string& line = **request_line;
  const std::size_t first_space = line.find(' ');
  const std::size_t second_space = line.find(' ', first_space + 1);
  // For "GET /x HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4.
  if (first_space == std::string::npos || second_space == std::string::npos) {
    return Error("bad request line \"" + line + "\"");
  }
  request.method = line.substr(0, first_space);
  request.target = line.substr(first_space + 1, second_space - first_space - 1);
  for (;;) {
    Result<std::optional<std::string>> header_line = ReadLine();
    if (!header_line.ok()) return header_line.error();
    if (!*header_line) return Error("connection closed inside the headers");
    if ((*header_line)->empty()) break;
    const std::string& text = **header_line;
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return Error("bad header line \"" + text + "\"");
    request.headers.push_back(
        {text.substr(0, colon), std::string(Trim(std::string_view(text).substr(colon + 1)))});
  }
  // Chunked encoding is looked at first, so a Content-Length sent with it is ignored. With neither
  // header the body stays empty.
  const http::Header* encoding = http::FindHeader(request.headers, "Transfer-Encoding");
  if (encoding != nullptr && http::HeaderNameEquals(encoding->value, "chunked")) {
    Result<std::string> body = ReadChunkedBody();
    if (!body.ok()) return body.error();
    request.body = std::move(*body);
  } else if (const http::Header* length = http::FindHeader(request.headers, "Content-Length")) {
    Result<std::size_t> size = ParseSize(length->value, 10);
    if (!size.ok()) return size.error();
    Result<bool> filled = Fill(*size);
    if (!filled.ok()) return filled.error();
    if (!*filled) return Error("connection closed inside the body");
    request.body = buffer_.substr(0, *size);
    buffer_.erase(0, *size);
  }
  return std::optional<WireRequest>(std::move(request));
}

std::string FormatResponseHead(int status, const std::vector<http::Header>& headers,
                               std::size_t content_length) {
  // The blank before the reason phrase stays even when there is no phrase.
  std::string head =
      "HTTP/1.1 " + std::to_string(status) + " " + std::string(http::ReasonPhrase(status)) + "\r\n";
  for (const http::Header& header : headers) head += header.name + ": " + header.value + "\r\n";
  // A caller's own Content-Length is kept, even if it differs from content_length.
  if (http::FindHeader(headers, "Content-Length") == nullptr) {
    head += "Content-Length: " + std::to_string(content_length) + "\r\n";
  }
  return head + "\r\n";
}

}  // namespace kelvarin::testing
