/*
 * Builds zip archives in memory, opens them through a Source and checks what comes back, for sound
 * archives and for damaged ones. Most damage is made by patching or cutting a finished archive, so
 * a test controls exactly what disagrees. The tests also pin where a failure surfaces: in
 * Archive::Open, or later while an entry is opened or read. Archive only refers to its source, so
 * the bytes, the source and the archive are locals declared in that order.
 */
#include "base/zip_reader.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/zip_builder.hpp"

namespace kelvarin::zip {
namespace {

using testing::BuildZip;
using testing::ZipEntrySpec;

// Everything an entry holds, read in small pieces so that inflating spans many calls.
Result<std::string> ReadAll(const Archive& archive, const Entry& entry) {
  Result<EntryReader> reader = archive.OpenEntry(entry);
  if (!reader.ok()) return reader.error();
  std::string data;
  char buffer[1000];
  for (;;) {
    Result<std::size_t> n = reader->Read(buffer);
    if (!n.ok()) return n.error();
    // Zero arrives only after the size and checksum were found right; an error before it drops the
    // bytes collected so far.
    if (*n == 0) return data;
    data.append(buffer, *n);
  }
}

// Repeatable, compressible text of exactly the asked size: whole lines are added until there is
// enough, then the last is cut. Equal sizes give equal bytes, so a test can call it again for the
// expected value.
std::string Patterned(std::size_t size) {
  std::string data;
  for (std::size_t i = 0; data.size() < size; ++i) data += "line " + std::to_string(i % 977) + "\n";
  data.resize(size);
  return data;
}

// Overwrites four bytes in place, lowest byte first as zip stores numbers: 20001 is 0x4e21 and
// becomes 21 4e 00 00. The bytes from at to at + 3 must exist.
void PutU32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// Takes the first match, so the signature must not occur earlier in a name or in entry data.
// Callers add field offsets without checking for npos.
std::size_t CentralHeader(const std::string& bytes) { return bytes.find("PK\x01\x02"); }

TEST(ZipReaderTest, ReadsEveryKindOfEntryWithItsNameAsData) {
  const std::string big = Patterned(300000);
  // The zip64 entries would fit 32-bit sizes; the flag covers the wide form without needing a huge
  // archive.
  const std::vector<ZipEntrySpec> specs = {
      {.name = "osquery/", .data = "", .deflate = false},
      {.name = "osquery/bin/osqueryd.exe", .data = big},
      {.name = "stored.txt", .data = "stored bytes", .deflate = false},
      {.name = "empty", .data = ""},
      {.name = "../../escape", .data = "only a name"},
      {.name = "wide", .data = big, .zip64 = true},
      {.name = "wide-stored", .data = "zip64 stored", .deflate = false, .zip64 = true},
  };
  const std::string bytes = BuildZip(specs);
  const MemorySource source(bytes);
  Result<Archive> archive = Archive::Open(source);
  ASSERT_TRUE(archive.ok()) << archive.error().Message();
  ASSERT_EQ(archive->Entries().size(), specs.size());
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const Entry& entry = archive->Entries()[i];
    EXPECT_EQ(entry.name, specs[i].name);
    EXPECT_EQ(entry.IsDirectory(), specs[i].name.ends_with('/'));
    EXPECT_EQ(entry.uncompressed_size, specs[i].data.size()) << entry.name;
    Result<std::string> data = ReadAll(*archive, entry);
    ASSERT_TRUE(data.ok()) << entry.name << ": " << data.error().Message();
    EXPECT_EQ(*data, specs[i].data) << entry.name;
  }
}

TEST(ZipReaderTest, ReadsThroughAStreamAsFromMemory) {
  const std::string bytes = BuildZip({{.name = "a", .data = Patterned(5000)}});
  std::istringstream stream(bytes);
  Result<StreamSource> source = StreamSource::New(stream);
  ASSERT_TRUE(source.ok());
  EXPECT_EQ(source->Size(), bytes.size());
  Result<Archive> archive = Archive::Open(*source);
  ASSERT_TRUE(archive.ok()) << archive.error().Message();
  EXPECT_EQ(ReadAll(*archive, archive->Entries()[0]).value(), Patterned(5000));
}

TEST(ZipReaderTest, AWrongChecksumFailsAtTheEndOfTheEntry) {
  for (const bool deflate : {true, false}) {
    const std::string bytes =
        BuildZip({{.name = "osqueryd.exe", .data = "binary", .deflate = deflate, .crc = 1234}});
    const MemorySource source(bytes);
    Result<Archive> archive = Archive::Open(source);
    // The directory is well formed, so Open succeeds; the mismatch shows once the data has been
    // read to its end.
    ASSERT_TRUE(archive.ok());
    Result<std::string> data = ReadAll(*archive, archive->Entries()[0]);
    ASSERT_FALSE(data.ok()) << deflate;
    EXPECT_TRUE(Is(data.error(), kErrZipChecksum)) << data.error().Message();
    EXPECT_EQ(data.error().Message(), "zip: checksum error");
  }
}

TEST(ZipReaderTest, EntriesWhoseDataDisagreesWithTheirSizeFail) {
  const std::string data = Patterned(20000);
  struct Case {
    std::string label;
    bool deflate;
    std::uint32_t declared;
    std::string_view message;
  };
  const Case cases[] = {
      {"deflated, declared shorter", true, 19999, "longer than its declared size"},
      {"deflated, declared longer", true, 20001, "shorter than its declared size"},
      {"stored, sizes differ", false, 20001, "stored entry with two different sizes"},
  };
  for (const Case& c : cases) {
    std::string bytes = BuildZip({{.name = "x", .data = data, .deflate = c.deflate}});
    // Offset 24 of a central header is the uncompressed size; the compressed size at offset 20
    // stays. In the stored case that leaves 20000 against 20001, though stored data must have
    // equal sizes.
    PutU32(bytes, CentralHeader(bytes) + 24, c.declared);
    const MemorySource source(bytes);
    Result<Archive> archive = Archive::Open(source);
    ASSERT_TRUE(archive.ok()) << c.label;
    Result<std::string> read = ReadAll(*archive, archive->Entries()[0]);
    ASSERT_FALSE(read.ok()) << c.label;
    EXPECT_TRUE(Is(read.error(), kErrZipFormat)) << c.label;
    EXPECT_NE(read.error().Message().find(c.message), std::string::npos)
        << c.label << ": " << read.error().Message();
  }
}

TEST(ZipReaderTest, TruncatedArchivesFailWithAClearError) {
  const std::string bytes = BuildZip({{.name = "osqueryd.exe", .data = Patterned(40000)}});
  // An end record without a comment takes 22 bytes, so size - 23 removes it and one byte more,
  // while size - 1 leaves it one byte short. Each cut loses the tail, hence Open fails before any
  // entry is read.
  for (const std::size_t keep : {std::size_t{0}, std::size_t{10}, std::size_t{100},
                                 bytes.size() / 2, bytes.size() - 23, bytes.size() - 1}) {
    // Named because MemorySource holds only a view; a temporary would be gone before Open reads
    // it.
    const std::string cut = bytes.substr(0, keep);
    const MemorySource source(cut);
    Result<Archive> archive = Archive::Open(source);
    ASSERT_FALSE(archive.ok()) << keep;
    EXPECT_TRUE(Is(archive.error(), kErrZipFormat)) << archive.error().Message();
    EXPECT_TRUE(archive.error().Message().starts_with("zip: ")) << archive.error().Message();
  }
}

// A first deflate byte of 0xff sets the block type bits to 3, which the format reserves, so
// inflating stops at the first block header. The central directory is untouched, so Open still
// succeeds.
TEST(ZipReaderTest, DamagedDataFailsWhileReading) {
  std::string bytes = BuildZip({{.name = "osqueryd.exe", .data = Patterned(40000)}});
  // The entry's compressed data starts after the 30-byte local header and its 12-byte name.
  for (std::size_t i = 42; i < 42 + 64; ++i) bytes[i] = static_cast<char>(0xff);
  const MemorySource source(bytes);
  Result<Archive> archive = Archive::Open(source);
  ASSERT_TRUE(archive.ok());
  Result<std::string> read = ReadAll(*archive, archive->Entries()[0]);
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.error().Message().starts_with("zip: ")) << read.error().Message();
}

TEST(ZipReaderTest, RefusesWhatItDoesNotRead) {
  const std::string plain = BuildZip({{.name = "x", .data = "data", .deflate = false}});
  const std::size_t central = CentralHeader(plain);
  struct Case {
    std::string label;
    std::size_t at;
    char value;
    std::string_view message;
  };
  // In a central header the flags are at offset 8, where bit 0 means encrypted, the method at 10
  // and the local header's offset at 42. The only local header sits at 0, so the value 1 makes the
  // reader look one byte too late and miss the signature.
  const Case cases[] = {
      {"encrypted", central + 8, 1, "encrypted entry x is not supported"},
      {"bzip2", central + 10, 12, "zip: unsupported compression algorithm 12"},
      {"local header moved", central + 42, 1, "bad local header signature"},
  };
  for (const Case& c : cases) {
    std::string bytes = plain;
    bytes[c.at] = c.value;
    const MemorySource source(bytes);
    Result<Archive> archive = Archive::Open(source);
    ASSERT_TRUE(archive.ok()) << c.label;
    Result<EntryReader> reader = archive->OpenEntry(archive->Entries()[0]);
    ASSERT_FALSE(reader.ok()) << c.label;
    EXPECT_NE(reader.error().Message().find(c.message), std::string::npos)
        << c.label << ": " << reader.error().Message();
  }
}

TEST(ZipReaderTest, ADirectoryClaimingMoreEntriesThanItHoldsIsRefusedBeforeAllocating) {
  std::string bytes = BuildZip({{.name = "x", .data = "data"}});
  const std::size_t end = bytes.rfind("PK\x05\x06");
  // Both 16-bit entry counts become 65535. A central header takes at least 46 bytes, so that many
  // would need 3,014,610 bytes, far more than this one-entry directory holds.
  bytes[end + 8] = bytes[end + 9] = bytes[end + 10] = bytes[end + 11] = static_cast<char>(0xff);
  const MemorySource source(bytes);
  Result<Archive> archive = Archive::Open(source);
  ASSERT_FALSE(archive.ok());
  EXPECT_NE(archive.error().Message().find("more entries declared"), std::string::npos)
      << archive.error().Message();
}

}  // namespace
}  // namespace kelvarin::zip
