#include "http/pem.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace kelvarin::http {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kLineLength = 64;

int SextetOf(char c) {
  const std::size_t at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Standard base64 with padding; white space between characters is skipped.
std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  int padding = 0;
  std::size_t symbols = 0;
  for (char c : text) {
    if (IsSpace(c)) continue;
    ++symbols;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int sextet = SextetOf(c);
    if (sextet < 0 || padding > 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(sextet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  if (symbols % 4 != 0 || padding > 2) return std::nullopt;
  return out;
}

std::string EncodeBase64(std::string_view data) {
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, data.size() - i);
    std::uint32_t chunk = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      const auto byte = j < n ? static_cast<unsigned char>(data[i + j]) : 0u;
      chunk = (chunk << 8) | byte;
    }
    for (std::size_t j = 0; j < 4; ++j) {
      out.push_back(j <= n ? kAlphabet[(chunk >> (18 - 6 * j)) & 0x3f] : '=');
    }
  }
  return out;
}

struct BlockBody {
  std::string_view text;
  bool has_headers = false;
};

// Headers are "Name: value" lines ended by an empty line.
BlockBody SplitHeaders(std::string_view body) {
  while (!body.empty() && (body.front() == '\r' || body.front() == '\n')) body.remove_prefix(1);
  const std::string_view first_line = body.substr(0, body.find('\n'));
  if (first_line.find(':') == std::string_view::npos) return {body, false};
  for (std::string_view blank : {"\n\n", "\n\r\n"}) {
    if (const std::size_t at = body.find(blank); at != std::string_view::npos) {
      return {body.substr(at + blank.size()), true};
    }
  }
  return {std::string_view(), true};
}

}  // namespace

std::vector<PemBlock> DecodePemBlocks(std::string_view text) {
  std::vector<PemBlock> blocks;
  std::size_t pos = 0;
  while ((pos = text.find(kBegin, pos)) != std::string_view::npos) {
    const std::size_t type_start = pos + kBegin.size();
    const std::size_t type_end = text.find(kDashes, type_start);
    if (type_end == std::string_view::npos) break;
    const std::string type(text.substr(type_start, type_end - type_start));
    if (type.find('\n') != std::string::npos) {
      pos = type_start;
      continue;
    }
    const std::string end_marker = std::string(kEnd) + type + std::string(kDashes);
    const std::size_t body_start = type_end + kDashes.size();
    const std::size_t body_end = text.find(end_marker, body_start);
    if (body_end == std::string_view::npos) break;
    const BlockBody body = SplitHeaders(text.substr(body_start, body_end - body_start));
    if (std::optional<std::string> der = DecodeBase64(body.text)) {
      blocks.push_back({type, body.has_headers, std::move(*der)});
    }
    pos = body_end + end_marker.size();
  }
  return blocks;
}

std::string EncodePem(std::string_view type, std::string_view der) {
  const std::string encoded = EncodeBase64(der);
  std::string out = "-----BEGIN " + std::string(type) + "-----\n";
  for (std::size_t i = 0; i < encoded.size(); i += kLineLength) {
    out += encoded.substr(i, kLineLength);
    out += '\n';
  }
  out += "-----END " + std::string(type) + "-----\n";
  return out;
}

}  // namespace kelvarin::http
