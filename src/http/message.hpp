// The values a request and a response are made of. Plain value types: safe to read from many
// threads, written by one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;
  std::string url;
  std::vector<Header> headers;
  std::string body;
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
