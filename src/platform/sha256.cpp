/*
 * Hashes a stream in pieces of up to 64 KiB through Sha256 and writes digests as hexadecimal text.
 */
#include "platform/sha256.hpp"

#include <vector>

namespace kelvarin::platform {

std::string HexDigest(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    // The high half comes first: 0xe3 gives "e3".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

Result<Sha256Digest> Sha256OfStream(std::istream& stream) {
  Result<Sha256> hasher = Sha256::New();
  if (!hasher.ok()) return hasher.error();
  std::vector<char> buffer(64 * 1024);
  while (stream) {
    stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto count = static_cast<std::size_t>(stream.gcount());
    // The last read usually comes up short and sets eof and fail, yet its bytes count, so they are
    // fed before the loop tests the stream again.
    if (Status fed = hasher->Update(std::span<const char>(buffer.data(), count)); !fed.ok())
      return fed.error();
  }
  if (stream.bad()) return Error("read error");
  return hasher->Finish();
}

}  // namespace kelvarin::platform
