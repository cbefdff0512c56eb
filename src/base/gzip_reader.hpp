// Inflates a gzip stream (RFC 1952) read piece by piece from a ByteSource, through fixed
// buffers. Members written one after another read as one stream; zlib checks each member's
// CRC-32 and length as it ends, and a stream that stops inside a member fails. Errors start with
// "gzip: " and carry kErrGzipFormat. The source must outlive the reader; one thread at a time.
#pragma once

#include <memory>
#include <span>

#include "base/byte_source.hpp"
#include "base/error.hpp"

namespace kelvarin::gzip {

inline constexpr ErrorKind kErrGzipFormat{"gzip: not a valid gzip stream"};

class Reader final : public ByteSource {
 public:
  struct Inflater;

  static Result<Reader> New(ByteSource& compressed);
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader() override;

  // Up to buffer.size() inflated bytes; 0 once the last member ended at the end of the source.
  Result<std::size_t> Read(std::span<char> buffer) override;

 private:
  Reader(ByteSource& compressed, std::unique_ptr<Inflater> inflater);
  // More compressed bytes when the inflater has used up what it had; false at the source's end.
  Result<bool> Refill();
  Result<std::size_t> Inflate(std::span<char> buffer);

  ByteSource* compressed_;
  std::unique_ptr<Inflater> inflater_;
};

}  // namespace kelvarin::gzip
