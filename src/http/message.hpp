// The values a request and a response are made of. Plain value types: safe to read from many
// threads, written by one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_source.hpp"
#include "base/error.hpp"

namespace kelvarin::http {

struct Header {
  std::string name;
  std::string value;
};

// A request body too large to hold, read afresh from its start for every attempt (a file).
// Implementations are immutable and thread-safe; each reader serves one attempt.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual std::uint64_t Size() const = 0;
  // A reader at the first byte. It gives exactly Size() bytes, or fails.
  virtual Result<std::unique_ptr<ByteSource>> Open() const = 0;
};

struct Request {
  std::string method;
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // When set, the body comes from here and `body` is empty.
  std::shared_ptr<const BodySource> body_source{};
};

struct Response {
  int status = 0;
  std::vector<Header> headers;
  std::string body;

  // 200 to 299.
  bool IsSuccess() const;
  // The first header of that name, compared ignoring ASCII case; "" when there is none.
  std::string HeaderValue(std::string_view name) const;
};

// Bytes written so far and, when the server announced it, the total.
using ProgressCallback =
    std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)>;

bool HeaderNameEquals(std::string_view a, std::string_view b);
// The first header of that name in `headers`, or nullptr.
const Header* FindHeader(const std::vector<Header>& headers, std::string_view name);

// The registered reason phrase of a status code; "" for a code without one.
std::string_view ReasonPhrase(int status);
// "503 Service Unavailable": the code and its reason phrase, or the code alone ("599").
std::string StatusText(int status);

}  // namespace kelvarin::http
