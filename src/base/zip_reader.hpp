// Reads zip archives through their central directory: stored and deflated entries, ZIP64 sizes
// and offsets, the CRC-32 of every entry checked when its end is read. An entry's name is data
// for the caller to match, never a path this reader opens or writes. Memory stays bounded
// whatever the archive declares: the central directory is read once (at most the archive's size
// and kMaxCentralDirectory), and entries are inflated through fixed buffers into the caller's.
// Errors start with "zip: " and carry kErrZipFormat or kErrZipChecksum.
//
// An Archive reads its Source, which must outlive it and every EntryReader opened from it. One
// thread at a time per Archive and its readers.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kelvarin::zip {

inline constexpr ErrorKind kErrZipFormat{"zip: not a valid zip file"};
inline constexpr ErrorKind kErrZipChecksum{"zip: checksum error"};

inline constexpr std::uint64_t kMaxCentralDirectory = 64u << 20;

// Random access to the archive's bytes.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t Size() const = 0;
  // Fills `buffer` from `offset`; fails when the bytes are not all there.
  virtual Status ReadAt(std::uint64_t offset, std::span<char> buffer) const = 0;
};

// Bytes held by the caller.
class MemorySource final : public Source {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  Status ReadAt(std::uint64_t offset, std::span<char> buffer) const override;

 private:
  std::string_view bytes_;
};

// A seekable binary stream, typically an open file; its size is taken once.
class StreamSource final : public Source {
 public:
  static Result<StreamSource> New(std::istream& stream);
  std::uint64_t Size() const override { return size_; }
  Status ReadAt(std::uint64_t offset, std::span<char> buffer) const override;

 private:
  StreamSource(std::istream& stream, std::uint64_t size) : stream_(stream), size_(size) {}
  std::istream& stream_;
  std::uint64_t size_;
};

struct Entry {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;

  bool IsDirectory() const { return name.ends_with('/'); }
};

// Reads one entry's uncompressed bytes, never more than its declared size. Read returns 0 at
// the end, once the size and the CRC-32 were found right; an entry whose data is shorter or
// longer than declared, or damaged, fails.
class EntryReader {
 public:
  struct Inflater;

  EntryReader(EntryReader&&) noexcept;
  EntryReader& operator=(EntryReader&&) noexcept;
  ~EntryReader();

  Result<std::size_t> Read(std::span<char> buffer);

 private:
  friend class Archive;
  EntryReader(const Source& source, const Entry& entry, std::uint64_t data_offset,
              std::unique_ptr<Inflater> inflater);

  Result<std::size_t> ReadStored(std::span<char> buffer);
  Result<std::size_t> ReadDeflated(std::span<char> buffer);
  Status Refill();
  Status CheckEnd();

  const Source* source_;
  std::uint64_t data_offset_;
  std::uint64_t compressed_left_;
  std::uint64_t uncompressed_left_;
  std::uint32_t expected_crc_;
  std::uint32_t crc_;
  std::unique_ptr<Inflater> inflater_;  // null for stored entries
  bool done_ = false;
  std::optional<Error> failed_;  // a failure repeats on every later Read
};

class Archive {
 public:
  static Result<Archive> Open(const Source& source);

  const std::vector<Entry>& Entries() const { return entries_; }
  Result<EntryReader> OpenEntry(const Entry& entry) const;

 private:
  Archive(const Source& source, std::vector<Entry> entries)
      : source_(&source), entries_(std::move(entries)) {}

  const Source* source_;
  std::vector<Entry> entries_;
};

}  // namespace kelvarin::zip
