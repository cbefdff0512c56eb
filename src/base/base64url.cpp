/*
 * Converts between bytes and base64url text by shifting bits through a small buffer: decoding
 * takes in 6 bits and gives out 8, encoding the reverse. Old bits may run off the top of the
 * buffer, as only the lowest `bits` of them are still needed.
 */
#include "base/base64url.hpp"

#include <array>

namespace kelvarin::base64url {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int, 256> DecodeTable() {
  std::array<int, 256> table{};
  for (int& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<int, 256> kDecode = DecodeTable();

Error IllegalByte(std::size_t offset) {
  return Error("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

Result<std::string> DecodeUnpadded(std::string_view text) {
  // A single character left over holds 6 bits, too few for a byte, so a length of 5 fails at
  // offset 4.
  if (text.size() % 4 == 1) return IllegalByte(text.size() - 1);
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int value = kDecode[static_cast<unsigned char>(text[i])];
    if (value < 0) return IllegalByte(i);
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  // "QQ" decodes to "A" with four zero bits left; "QR" leaves 0001 and fails, so each byte string
  // has one accepted spelling.
  if ((buffer & ((1u << bits) - 1)) != 0) return IllegalByte(text.size() - 1);
  return out;
}

std::string EncodeUnpadded(std::string_view bytes) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : bytes) {
    buffer = (buffer << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(buffer >> bits) & 0x3F];
    }
  }
  if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 0x3F];
  return out;
}

}  // namespace kelvarin::base64url
