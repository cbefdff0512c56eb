// Reads a tar archive (POSIX ustar, with the GNU long-name and pax "path" extensions) from a
// ByteSource in one pass: Next moves to the following entry, skipping what is left of the
// current one, and Read gives the current entry's bytes. Every header's checksum is checked;
// memory stays bounded (a long name or pax record above kMaxExtendedHeader fails). An entry's
// name is data for the caller to match, never a path this reader opens. Errors start with
// "tar: " and carry kErrTarFormat. The source must outlive the reader; one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/byte_source.hpp"
#include "base/error.hpp"

namespace kelvarin::tar {

inline constexpr ErrorKind kErrTarFormat{"tar: not a valid tar archive"};
inline constexpr std::size_t kMaxExtendedHeader = 64 * 1024;

struct Entry {
  std::string name;
  char type = '0';  // '0' (or '\0') regular file, '5' folder, '2' symbolic link, ...
  std::uint64_t size = 0;

  bool IsRegularFile() const { return type == '0' || type == '\0'; }
};

class Reader final : public ByteSource {
 public:
  explicit Reader(ByteSource& source) : source_(&source) {}

  // The next entry, or nothing at the end of the archive (its zero block).
  Result<std::optional<Entry>> Next();
  // Up to buffer.size() bytes of the current entry; 0 at its end.
  Result<std::size_t> Read(std::span<char> buffer) override;

 private:
  struct Block;
  // Exactly buffer.size() bytes of the source; a short source fails.
  Status ReadExactly(std::span<char> buffer);
  // Skips the rest of the current entry and its padding.
  Status SkipRest();
  // The data of an extended header entry (long name, pax records), read whole.
  Result<std::string> ReadExtendedData(std::uint64_t size);

  ByteSource* source_;
  std::uint64_t left_ = 0;     // bytes of the current entry not yet read
  std::uint64_t padding_ = 0;  // zero bytes after them, up to the next block
  bool ended_ = false;
};

}  // namespace kelvarin::tar
