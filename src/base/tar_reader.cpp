/*
 * Reads a tar archive as a forward-only stream. Next moves to the following entry and Read hands
 * out that entry's data; they share left_, the data bytes still unread, and padding_, the filler
 * up to the next block. Next first discards both, so a caller may leave an entry partly read or
 * untouched. Long-name and pax headers are consumed inside Next and only change the name of the
 * entry that follows them.
 */
#include "base/tar_reader.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace kelvarin::tar {

namespace {

using namespace std::string_view_literals;

constexpr std::size_t kBlockSize = 512;
// POSIX ustar; GNU tar writes "ustar  " and keeps other fields where ustar has its prefix.
constexpr std::string_view kUstarMagic = "ustar\0"sv;

// Field offsets and lengths of a ustar header.
struct Field {
  std::size_t offset;
  std::size_t length;
};
constexpr Field kName{0, 100};
constexpr Field kSize{124, 12};
constexpr Field kChecksum{148, 8};
constexpr Field kType{156, 1};
constexpr Field kMagic{257, 6};
constexpr Field kPrefix{345, 155};

Error FormatError(std::string_view why) { return Error("tar: " + std::string(why), kErrTarFormat); }

std::string_view FieldOf(const std::array<char, kBlockSize>& block, Field field) {
  // The view points into the block, so text that must outlast it has to be copied.
  return std::string_view(block.data() + field.offset, field.length);
}

// A text field ends at its first NUL.
std::string_view TextOf(const std::array<char, kBlockSize>& block, Field field) {
  const std::string_view raw = FieldOf(block, field);
  return raw.substr(0, raw.find('\0'));
}

// Octal digits, surrounded by spaces or NULs; or, with the top bit of the first byte set, a
// big-endian binary number (GNU tar's form for large sizes).
std::optional<std::uint64_t> NumberOf(std::string_view raw) {
  if (!raw.empty() && (static_cast<unsigned char>(raw[0]) & 0x80) != 0) {
    // The top bit only marks the binary form and is masked out of the value.
    std::uint64_t value = static_cast<unsigned char>(raw[0]) & 0x7f;
    for (const char c : raw.substr(1)) {
      // Refuses a value whose top byte the shift would push out.
      if (value > (UINT64_MAX >> 8)) return std::nullopt;
      value = (value << 8) | static_cast<unsigned char>(c);
    }
    return value;
  }
  // The sv suffix matters: as a plain C string the set would end at its NUL and hold only the
  // space. A field of nothing but filler has no number.
  const std::size_t first = raw.find_first_not_of(" \0"sv);
  if (first == std::string_view::npos) return std::nullopt;
  raw.remove_prefix(first);
  raw = raw.substr(0, raw.find_first_of(" \0"sv));
  std::uint64_t value = 0;
  for (const char c : raw) {
    if (c < '0' || c > '7' || value > (UINT64_MAX >> 3)) return std::nullopt;
    // Each digit adds three bits, so "00000001750" gives 1000.
    value = (value << 3) | static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Links, devices, folders and fifos have no data, whatever their size field says.
bool HasData(char type) { return "123456"sv.find(type) == std::string_view::npos; }

bool IsZeroBlock(const std::array<char, kBlockSize>& block) {
  return std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; });
}

// The header's checksum: the sum of its bytes with the checksum field taken as spaces.
bool ChecksumMatches(const std::array<char, kBlockSize>& block) {
  const std::optional<std::uint64_t> stored = NumberOf(FieldOf(block, kChecksum));
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    const bool in_field = i >= kChecksum.offset && i < kChecksum.offset + kChecksum.length;
    // Bytes are summed as unsigned, since a negative char would change the total for names outside
    // ASCII.
    sum += in_field ? ' ' : static_cast<unsigned char>(block[i]);
  }
  return sum == *stored;
}

std::uint64_t PaddingAfter(std::uint64_t size) {
  // The outer remainder turns a full block into none: 1000 bytes need 24 more, 1024 need 0.
  return (kBlockSize - size % kBlockSize) % kBlockSize;
}

std::optional<std::uint64_t> DecimalOf(std::string_view digits) {
  // Nine digits cannot overflow, so the loop needs no check.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The "path" of pax records ("<length> <key>=<value>\n" each); nothing when none names one.
Result<std::optional<std::string>> PaxPath(std::string_view records) {
  std::optional<std::string> path;
  while (!records.empty()) {
    const std::size_t space = records.find(' ');
    const std::optional<std::uint64_t> length =
        space == std::string_view::npos ? std::nullopt : DecimalOf(records.substr(0, space));
    // The length counts its own digits, the space and the newline. Requiring it to exceed space +
    // 1 keeps the subtraction below from wrapping, and the upper bound is tested before the last
    // byte is looked at.
    if (!length || *length <= space + 1 || *length > records.size() || records[*length - 1] != '\n')
      return FormatError("damaged pax record");
    // For "12 path=a/b\n" the space is at 2, so eight characters from position 3 remain: path=a/b.
    const std::string_view record = records.substr(space + 1, *length - space - 2);
    records.remove_prefix(*length);
    const std::size_t equals = record.find('=');
    if (equals == std::string_view::npos) return FormatError("damaged pax record");
    // A later path record replaces an earlier one.
    if (record.substr(0, equals) == "path") path = std::string(record.substr(equals + 1));
  }
  return path;
}

}  // namespace

Status Reader::ReadExactly(std::span<char> buffer) {
  while (!buffer.empty()) {
    Result<std::size_t> n = source_->Read(buffer);
    if (!n.ok()) return n.error();
    // A source may deliver less than asked, hence the loop, but zero bytes before the buffer is
    // full means that the archive was cut short.
    if (*n == 0) return FormatError("unexpected end of archive");
    buffer = buffer.subspan(*n);
  }
  return {};
}

Status Reader::SkipRest() {
  // Data is skipped by reading it in pieces, so the source needs no seeking and memory use stays
  // fixed whatever the entry's size.
  std::array<char, 16 * 1024> discard{};
  std::uint64_t rest = left_ + padding_;
  while (rest > 0) {
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(rest, discard.size()));
    if (Status read = ReadExactly(std::span<char>(discard).first(piece)); !read.ok()) return read;
    rest -= piece;
  }
  left_ = 0;
  padding_ = 0;
  return {};
}

Result<std::string> Reader::ReadExtendedData(std::uint64_t size) {
  // Checked before the string is allocated, so the size field cannot demand arbitrary memory.
  if (size > kMaxExtendedHeader) return FormatError("extended header too large");
  std::string data(static_cast<std::size_t>(size), '\0');
  if (Status read = ReadExactly(data); !read.ok()) return read.error();
  // The data has already been read, so SkipRest is left with just the padding and stops at the
  // next header.
  left_ = 0;
  padding_ = PaddingAfter(size);
  if (Status skipped = SkipRest(); !skipped.ok()) return skipped.error();
  return data;
}

Result<std::optional<Entry>> Reader::Next() {
  if (ended_) return std::optional<Entry>();
  if (Status skipped = SkipRest(); !skipped.ok()) return skipped.error();
  // Lives outside the loop so that a name from an extended header reaches the ordinary header
  // after it.
  std::optional<std::string> long_name;
  for (;;) {
    std::array<char, kBlockSize> block{};
    if (Status read = ReadExactly(block); !read.ok()) return read.error();
    // The first zero block ends the archive, and ended_ makes later calls return nothing without
    // touching the source. Input that stops without one is an error from ReadExactly.
    if (IsZeroBlock(block)) {
      ended_ = true;
      return std::optional<Entry>();
    }
    if (!ChecksumMatches(block)) return FormatError("header checksum mismatch");
    const std::optional<std::uint64_t> size = NumberOf(FieldOf(block, kSize));
    if (!size) return FormatError("damaged size field");
    const char type = FieldOf(block, kType)[0];
    if (type == 'L' || type == 'x') {
      Result<std::string> data = ReadExtendedData(*size);
      if (!data.ok()) return data.error();
      if (type == 'L') {
        long_name = data->substr(0, data->find('\0'));
        continue;
      }
      Result<std::optional<std::string>> path = PaxPath(*data);
      if (!path.ok()) return path.error();
      // A pax header without a path keeps a long name found before it.
      if (*path) long_name = std::move(**path);
      continue;
    }
    Entry entry{.name = std::string(TextOf(block, kName)), .type = type, .size = *size};
    // With prefix usr/share and name doc the entry is usr/share/doc.
    if (FieldOf(block, kMagic) == kUstarMagic && !TextOf(block, kPrefix).empty())
      entry.name = std::string(TextOf(block, kPrefix)) + "/" + entry.name;
    // Replaces the prefix and name together, since the extended header carries the whole path.
    if (long_name) entry.name = std::move(*long_name);
    // The entry reports the header's size even for types without data, while left_ decides what
    // Read delivers.
    left_ = HasData(type) ? *size : 0;
    padding_ = PaddingAfter(left_);
    return std::optional<Entry>(std::move(entry));
  }
}

Result<std::size_t> Reader::Read(std::span<char> buffer) {
  // Limiting the request to left_ keeps Read out of the padding and the next header. Zero is
  // returned at the end of the entry and also for an empty buffer.
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left_));
  if (wanted == 0) return std::size_t{0};
  Result<std::size_t> n = source_->Read(buffer.first(wanted));
  if (!n.ok()) return n.error();
  if (*n == 0) return FormatError("unexpected end of archive");
  // Counts what actually arrived, which may be less than wanted, so callers must read until they
  // get zero.
  left_ -= *n;
  return *n;
}

}  // namespace kelvarin::tar
