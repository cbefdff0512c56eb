// SHA-256 of a stream of bytes: BCrypt on Windows, OpenSSL's libcrypto elsewhere. A Sha256 is
// fed piece by piece, so nothing larger than the caller's buffer is held; one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <span>
#include <string>

#include "base/error.hpp"

namespace kelvarin::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  struct State;

  static Result<Sha256> New();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  Status Update(std::span<const char> bytes);
  // The digest of everything given; the hasher is spent afterwards.
  Result<Sha256Digest> Finish();

 private:
  explicit Sha256(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// 64 lower-case hexadecimal digits.
std::string HexDigest(const Sha256Digest& digest);

// The digest of what `stream` holds from its current position to its end. A read error fails
// with the stream's reason ("read error").
Result<Sha256Digest> Sha256OfStream(std::istream& stream);

}  // namespace kelvarin::platform
