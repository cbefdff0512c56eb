/*
 * Reads zip archives from a Source that gives bytes at any offset. Archive::Open works from the
 * back: it finds the end record, lets a ZIP64 record replace its values, checks where the central
 * directory lies and parses its headers into entries. OpenEntry checks one entry against its local
 * header and returns an EntryReader, which copies stored bytes or inflates deflated ones piece by
 * piece. Length and checksum are judged by the Read call after the last byte, so a caller must
 * read until it gets 0 or an error to know that the data is whole.
 */
#include "base/zip_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace kelvarin::zip {

namespace {

// Written as the numbers a little-endian read gives: in the archive this one is the bytes 50 4b 03
// 04, "PK" first.
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

// Sizes of the fixed parts. Names, extra fields and comments follow them and are counted
// separately.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
// The comment's length is a 16-bit field, so the end record starts within the last 22 + 65535
// bytes of the archive.
constexpr std::size_t kMaxCommentSize = 0xffff;
constexpr std::size_t kInputBufferSize = 64 * 1024;

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;

// Marks damage or an unsupported feature with kErrZipFormat, which sets it apart from a source
// that failed to read.
Error FormatError(std::string_view detail) {
  return Error("zip: not a valid zip file: " + std::string(detail), kErrZipFormat);
}

// Little-endian fields of a record held in memory; reading past its end is a format error.
class Fields {
 public:
  explicit Fields(std::span<const char> bytes) : bytes_(bytes) {}

  // Take, Skip and the number readers do not check the length themselves. For data of varying size
  // the caller has to ask this first; that also keeps pos_ within the size, so the subtraction
  // cannot wrap.
  bool Has(std::size_t count) const { return bytes_.size() - pos_ >= count; }
  std::size_t Position() const { return pos_; }
  void Skip(std::size_t count) { pos_ += count; }
  std::span<const char> Take(std::size_t count) {
    const std::span<const char> taken = bytes_.subspan(pos_, count);
    pos_ += count;
    return taken;
  }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Unsigned(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Unsigned(4)); }
  std::uint64_t U64() { return Unsigned(8); }

 private:
  std::uint64_t Unsigned(std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      // The first byte is the lowest: 50 4b gives 0x4b50. The cast to unsigned char keeps bytes of
      // 0x80 and above from being sign-extended over the higher ones.
      value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[pos_ + i])) << (8 * i);
    }
    pos_ += width;
    return value;
  }

  std::span<const char> bytes_;
  std::size_t pos_ = 0;
};

// The central directory as the end records declare it; the values count as claims until
// ReadDirectoryLocation has compared them with the archive.
struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// Where the end-of-central-directory record starts: the last signature whose comment length
// reaches exactly to the end of the archive.
Result<std::uint64_t> FindEnd(const Source& source, std::vector<char>& tail) {
  const std::uint64_t size = source.Size();
  if (size < kEndSize) return FormatError("too short for an end-of-directory record");
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, kEndSize + kMaxCommentSize);
  tail.resize(static_cast<std::size_t>(tail_size));
  if (Status read = source.ReadAt(size - tail_size, tail); !read.ok()) return read.error();
  // Starts at the last place where a 22-byte record fits and goes back to index 0. The decrement
  // in the condition lets the unsigned index stop after 0 without wrapping.
  for (std::size_t pos = tail.size() - kEndSize + 1; pos-- > 0;) {
    Fields record(std::span<const char>(tail).subspan(pos));
    if (record.U32() != kEndSignature) continue;
    // Moves from offset 4 to offset 20, where the comment length is.
    record.Skip(16);
    // The same four bytes can occur by chance or within the comment; a match counts just when its
    // comment fills the rest exactly. Without a comment that is pos = tail.size() - 22.
    if (pos + kEndSize + record.U16() == tail.size()) return size - tail_size + pos;
  }
  return FormatError("no end-of-directory record");
}

Status ReadZip64End(const Source& source, std::uint64_t end_offset, Directory& directory) {
  // No room for a locator means a plain archive, and the values of the ordinary end record stay.
  if (end_offset < kZip64LocatorSize) return {};
  std::array<char, kZip64LocatorSize> locator_bytes{};
  if (Status read = source.ReadAt(end_offset - kZip64LocatorSize, locator_bytes); !read.ok())
    return read;
  Fields locator(locator_bytes);
  if (locator.U32() != kZip64LocatorSignature) return {};
  locator.Skip(4);
  const std::uint64_t record_offset = locator.U64();
  // The first test keeps the subtraction in the second from wrapping. Together they require the
  // whole 56-byte record to lie before the locator.
  if (record_offset > end_offset - kZip64LocatorSize ||
      end_offset - kZip64LocatorSize - record_offset < kZip64EndSize) {
    return FormatError("ZIP64 end record out of place");
  }
  std::array<char, kZip64EndSize> record_bytes{};
  if (Status read = source.ReadAt(record_offset, record_bytes); !read.ok()) return read;
  Fields record(record_bytes);
  if (record.U32() != kZip64EndSignature) return FormatError("bad ZIP64 end record signature");
  // Passes over the record's size, two versions, two disk numbers and the count of entries on this
  // disk, which leads to the total count at offset 32.
  record.Skip(8 + 2 + 2 + 4 + 4 + 8);
  directory.entries = record.U64();
  directory.size = record.U64();
  directory.offset = record.U64();
  return {};
}

Result<Directory> ReadDirectoryLocation(const Source& source) {
  std::vector<char> tail;
  Result<std::uint64_t> end_offset = FindEnd(source, tail);
  if (!end_offset.ok()) return end_offset.error();
  // Turns the archive offset back into an index in the tail. In an archive of 100000 bytes the
  // tail starts at 34443, so a record at 99978 is at index 65535.
  Fields end(std::span<const char>(tail).subspan(
      static_cast<std::size_t>(*end_offset - (source.Size() - tail.size()))));
  end.Skip(4);
  const std::uint16_t disk = end.U16();
  const std::uint16_t directory_disk = end.U16();
  end.Skip(2);
  // A braced list is evaluated from left to right, so the three reads take count, size and offset
  // in the order they are stored.
  Directory directory{end.U16(), end.U32(), end.U32()};
  if (disk != 0 || directory_disk != 0) return FormatError("multi-disk archives are not supported");
  // Has to run before the range checks: in a ZIP64 archive the values read so far may be mere
  // markers that would fail them.
  if (Status zip64 = ReadZip64End(source, *end_offset, directory); !zip64.ok())
    return zip64.error();
  // The offset is tested first so that the subtraction cannot wrap.
  if (directory.offset > *end_offset || directory.size > *end_offset - directory.offset)
    return FormatError("central directory runs past its end record");
  // Bounds the buffer that Archive::Open allocates for the directory.
  if (directory.size > kMaxCentralDirectory) return FormatError("central directory too large");
  // An entry takes at least 46 bytes, so 460 bytes hold at most 10. This keeps a false count from
  // making Archive::Open reserve a huge list.
  if (directory.entries > directory.size / kCentralHeaderSize)
    return FormatError("more entries declared than the central directory holds");
  return directory;
}

// Replaces the 32-bit fields that say "see ZIP64" by the values of the ZIP64 extra field.
Status ApplyZip64Extra(std::span<const char> extra, Entry& entry) {
  Fields fields(extra);
  // A block starts with a 2-byte id and a 2-byte size; fewer than four bytes left over are
  // ignored.
  while (fields.Has(4)) {
    const std::uint16_t id = fields.U16();
    const std::uint16_t size = fields.U16();
    if (!fields.Has(size)) return FormatError("extra field runs past its end");
    // Taking the block moves `fields` past it, so the continue below lands on the next block.
    Fields block(fields.Take(size));
    if (id != kZip64ExtraId) continue;
    // The order is fixed by the format, and the block holds values just for the fields that are
    // all ones. If the offset alone is 0xffffffff, the first eight bytes are the offset, not a
    // size.
    for (std::uint64_t* field :
         {&entry.uncompressed_size, &entry.compressed_size, &entry.local_header_offset}) {
      if (*field != 0xffffffffu) continue;
      if (!block.Has(8)) return FormatError("ZIP64 extra field too short");
      *field = block.U64();
    }
    return {};
  }
  return {};
}

// Reads one header and leaves `directory` at the start of the next, so Archive::Open can call it
// in a row.
Result<Entry> ReadCentralHeader(Fields& directory) {
  if (!directory.Has(kCentralHeaderSize)) return FormatError("truncated central directory");
  if (directory.U32() != kCentralHeaderSignature)
    return FormatError("bad central directory signature");
  directory.Skip(4);
  Entry entry;
  entry.flags = directory.U16();
  entry.method = directory.U16();
  directory.Skip(4);
  entry.crc32 = directory.U32();
  entry.compressed_size = directory.U32();
  entry.uncompressed_size = directory.U32();
  const std::uint16_t name_size = directory.U16();
  const std::uint16_t extra_size = directory.U16();
  const std::uint16_t comment_size = directory.U16();
  directory.Skip(8);
  entry.local_header_offset = directory.U32();
  // One test covers the name, extra field and comment, which are then taken without further
  // checks. The sum is made as size_t, so three 16-bit lengths cannot overflow it.
  if (!directory.Has(std::size_t{name_size} + extra_size + comment_size))
    return FormatError("truncated central directory");
  const std::span<const char> name = directory.Take(name_size);
  entry.name.assign(name.begin(), name.end());
  // Runs after the sizes and the offset are set, since it looks for the marker in them and
  // replaces it.
  if (Status zip64 = ApplyZip64Extra(directory.Take(extra_size), entry); !zip64.ok())
    return zip64.error();
  directory.Skip(comment_size);
  return entry;
}

// One inflate call that must make progress (input is available, and room for output).
Status InflateStep(z_stream& stream, bool& ended) {
  const uInt in_before = stream.avail_in;
  const uInt out_before = stream.avail_out;
  const int rc = inflate(&stream, Z_NO_FLUSH);
  // Checked before the progress test: reaching the end is a success even if this call moved
  // nothing.
  if (rc == Z_STREAM_END) {
    ended = true;
    return {};
  }
  // Callers repeat this step in a loop, so a call that neither takes input nor gives output must
  // fail, or the loop would not end. Z_BUF_ERROR alone is no damage; zlib also uses it for a lack
  // of input or room.
  const bool moved = stream.avail_in != in_before || stream.avail_out != out_before;
  if ((rc == Z_OK || rc == Z_BUF_ERROR) && moved) return {};
  return FormatError(std::string("deflate data corrupt: ") +
                     (stream.msg != nullptr ? stream.msg : "inflate made no progress"));
}

}  // namespace

Status MemorySource::ReadAt(std::uint64_t offset, std::span<char> buffer) const {
  // Compares by subtraction, because offset + buffer.size() could wrap for a huge offset and pass
  // as small.
  if (offset > bytes_.size() || buffer.size() > bytes_.size() - offset)
    return FormatError("unexpected end of archive");
  std::copy_n(bytes_.data() + offset, buffer.size(), buffer.data());
  return {};
}

Result<StreamSource> StreamSource::New(std::istream& stream) {
  // A stream that was read to its end before may still carry fail bits, and seeking would then
  // fail.
  stream.clear();
  stream.seekg(0, std::ios::end);
  const std::streamoff size = stream.tellg();
  // tellg gives -1 on failure, which must not be cast to an unsigned size.
  if (!stream || size < 0) return Error("zip: cannot find the size of the archive");
  return StreamSource(stream, static_cast<std::uint64_t>(size));
}

Status StreamSource::ReadAt(std::uint64_t offset, std::span<char> buffer) const {
  if (offset > size_ || buffer.size() > size_ - offset)
    return FormatError("unexpected end of archive");
  // Clears what an earlier failed read left behind. As the position is set anew for each read,
  // several entries can be read in turns from one stream.
  stream_.clear();
  stream_.seekg(static_cast<std::streamoff>(offset));
  stream_.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  // The range check passed, so a short read is the stream's failure and does not carry the format
  // error kind.
  if (static_cast<std::size_t>(stream_.gcount()) != buffer.size())
    return Error("zip: reading the archive failed");
  return {};
}

Result<Archive> Archive::Open(const Source& source) {
  Result<Directory> location = ReadDirectoryLocation(source);
  if (!location.ok()) return location.error();
  std::vector<char> bytes(static_cast<std::size_t>(location->size));
  if (Status read = source.ReadAt(location->offset, bytes); !read.ok()) return read.error();
  Fields directory(bytes);
  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(location->entries));
  // Goes by the declared count; directory bytes after the last counted entry are not looked at.
  for (std::uint64_t i = 0; i < location->entries; ++i) {
    Result<Entry> entry = ReadCentralHeader(directory);
    if (!entry.ok()) return entry.error();
    entries.push_back(std::move(*entry));
  }
  return Archive(source, std::move(entries));
}

// Lives on the heap and cannot be copied because zlib's state points back to its z_stream and
// breaks if that moves. Moving an EntryReader moves just the pointer to it.
struct EntryReader::Inflater {
  // Zeroed, so that zlib uses its default allocation functions.
  z_stream stream{};
  std::vector<char> input = std::vector<char>(kInputBufferSize);
  // Set once zlib has reported the end of the deflate stream; inflate is not called again after
  // that.
  bool ended = false;

  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  // Also runs when inflateInit2 has failed; on a stream without a state inflateEnd just returns an
  // error.
  ~Inflater() { inflateEnd(&stream); }
};

Result<EntryReader> Archive::OpenEntry(const Entry& entry) const {
  if ((entry.flags & kFlagEncrypted) != 0)
    return FormatError("encrypted entry " + entry.name + " is not supported");
  if (entry.method != kMethodStored && entry.method != kMethodDeflated) {
    return Error("zip: unsupported compression algorithm " + std::to_string(entry.method),
                 kErrZipFormat);
  }
  // ReadStored depends on this: Read limits it by the uncompressed size while it moves through the
  // compressed data.
  if (entry.method == kMethodStored && entry.compressed_size != entry.uncompressed_size)
    return FormatError("stored entry with two different sizes");
  std::array<char, kLocalHeaderSize> header_bytes{};
  if (Status read = source_->ReadAt(entry.local_header_offset, header_bytes); !read.ok())
    return read.error();
  Fields header(header_bytes);
  if (header.U32() != kLocalHeaderSignature) return FormatError("bad local header signature");
  // Leads from offset 4 to offset 26, where the lengths of the name and the extra field are.
  header.Skip(22);
  // Uses the local header's own lengths, as its extra field may differ from the one in the central
  // directory. With a header at 100, a name of 5 and an extra field of 9 the data starts at 144.
  // The order of the two reads does not matter, since just their sum is used.
  const std::uint64_t data_offset =
      entry.local_header_offset + kLocalHeaderSize + header.U16() + header.U16();
  if (data_offset > source_->Size() || entry.compressed_size > source_->Size() - data_offset)
    return FormatError("entry data runs past the end of the archive");

  // Stays null for a stored entry; Read and CheckEnd choose their way by that.
  std::unique_ptr<EntryReader::Inflater> inflater;
  if (entry.method == kMethodDeflated) {
    inflater = std::make_unique<EntryReader::Inflater>();
    // Negative window bits mean raw deflate data without a zlib header or trailer, which is how
    // zip stores it.
    if (inflateInit2(&inflater->stream, -MAX_WBITS) != Z_OK)
      return Error("zip: cannot start inflating");
  }
  return EntryReader(*source_, entry, data_offset, std::move(inflater));
}

// Keeps a pointer to the source, which must outlive the reader. The entry's numbers are copied, so
// the Entry itself need not stay. The checksum starts from zlib's initial value.
EntryReader::EntryReader(const Source& source, const Entry& entry, std::uint64_t data_offset,
                         std::unique_ptr<Inflater> inflater)
    : source_(&source),
      data_offset_(data_offset),
      compressed_left_(entry.compressed_size),
      uncompressed_left_(entry.uncompressed_size),
      expected_crc_(entry.crc32),
      crc_(static_cast<std::uint32_t>(crc32(0, nullptr, 0))),
      inflater_(std::move(inflater)) {}

// Defaulted here and not inside the class, because destroying the unique_ptr needs the complete
// Inflater.
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

Result<std::size_t> EntryReader::Read(std::span<char> buffer) {
  // The first error sticks: later calls repeat it instead of going on from a half-finished state.
  if (failed_) return *failed_;
  // An empty buffer also gives 0, which then says nothing about the end of the entry.
  if (done_ || buffer.empty()) return std::size_t{0};
  // The call that hands out the last bytes does not check the end; the next one does. An empty
  // entry comes here on its first call, so its checksum is compared as well.
  if (uncompressed_left_ == 0) {
    done_ = true;
    if (Status end = CheckEnd(); !end.ok()) {
      failed_ = end.error();
      return end.error();
    }
    return std::size_t{0};
  }
  // Never asks for more than the declared size has left, so the subtraction below cannot wrap and
  // surplus data is left for CheckEnd to find.
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), uncompressed_left_));
  Result<std::size_t> produced =
      inflater_ ? ReadDeflated(buffer.first(wanted)) : ReadStored(buffer.first(wanted));
  if (!produced.ok()) {
    failed_ = produced.error();
    return produced;
  }
  // Runs over the uncompressed bytes, as the checksum in the directory does, and over what was
  // produced rather than the whole buffer.
  crc_ = static_cast<std::uint32_t>(
      crc32(crc_, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(*produced)));
  uncompressed_left_ -= *produced;
  return produced;
}

// Has no limit of its own: Read has cut the buffer to what is left, and for a stored entry both
// sizes are equal.
Result<std::size_t> EntryReader::ReadStored(std::span<char> buffer) {
  if (Status read = source_->ReadAt(data_offset_, buffer); !read.ok()) return read.error();
  data_offset_ += buffer.size();
  compressed_left_ -= buffer.size();
  return buffer.size();
}

Status EntryReader::Refill() {
  z_stream& stream = inflater_->stream;
  // Input that zlib has not taken yet must not be overwritten. When the compressed data is used up
  // this returns success with no input, and the caller has to look at avail_in.
  if (stream.avail_in > 0 || compressed_left_ == 0) return {};
  // 100000 compressed bytes arrive as one fill of 65536 and one of 34464.
  const std::size_t count =
      static_cast<std::size_t>(std::min<std::uint64_t>(inflater_->input.size(), compressed_left_));
  const std::span<char> input = std::span<char>(inflater_->input).first(count);
  if (Status read = source_->ReadAt(data_offset_, input); !read.ok()) return read;
  data_offset_ += count;
  compressed_left_ -= count;
  stream.next_in = reinterpret_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(count);
  return {};
}

Result<std::size_t> EntryReader::ReadDeflated(std::span<char> buffer) {
  z_stream& stream = inflater_->stream;
  // Set anew for each call, since the caller's buffer may be another one; the input side carries
  // over from the last call.
  stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
  // zlib counts in uInt, so a larger buffer is filled in part and the caller reads again.
  stream.avail_out = static_cast<uInt>(std::min<std::size_t>(buffer.size(), UINT32_MAX));
  const uInt available = stream.avail_out;
  // Goes on until at least one byte comes out. inflate can take input without giving output, and
  // returning 0 would look like the end of the entry.
  while (stream.avail_out == available) {
    // Read calls this while declared bytes are still missing, so a stream that has ended is too
    // short.
    if (inflater_->ended) return FormatError("entry is shorter than its declared size");
    if (Status refilled = Refill(); !refilled.ok()) return refilled.error();
    if (stream.avail_in == 0) return FormatError("compressed data ends early");
    if (Status step = InflateStep(stream, inflater_->ended); !step.ok()) return step.error();
  }
  return static_cast<std::size_t>(available - stream.avail_out);
}

// Every declared byte has been read: the compressed stream must end here, and the checksum
// must match.
Status EntryReader::CheckEnd() {
  // A stored entry has no end marker, so for it the checksum alone remains to be compared.
  if (inflater_) {
    z_stream& stream = inflater_->stream;
    char extra = 0;
    while (!inflater_->ended) {
      if (Status refilled = Refill(); !refilled.ok()) return refilled;
      if (stream.avail_in == 0) return FormatError("compressed data ends early");
      // The last declared byte can come out before zlib has seen the end marker, so inflating goes
      // on with room for one byte. If that byte gets filled, the stream holds more than was
      // declared.
      stream.next_out = reinterpret_cast<Bytef*>(&extra);
      stream.avail_out = 1;
      if (Status step = InflateStep(stream, inflater_->ended); !step.ok()) return step;
      if (stream.avail_out == 0) return FormatError("entry is longer than its declared size");
    }
  }
  // Has its own error kind, so a caller can tell data that does not match from a broken archive
  // structure.
  if (crc_ != expected_crc_) return Error("zip: checksum error", kErrZipChecksum);
  return {};
}

}  // namespace kelvarin::zip
