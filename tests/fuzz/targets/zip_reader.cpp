// The zip reader, on archives libFuzzer grows from small valid ones. Every entry of an archive
// that opens is read to its end: never more bytes than it declares, and an end reached only when
// the declared size was read and the bytes' CRC-32 is the declared one. Every failure is a
// "zip: " error of kErrZipFormat or kErrZipChecksum, and a failed reader keeps failing the same
// way. The run's allocation limit holds the reader to its bounded memory.
#include <zlib.h>

#include <array>
#include <cstdint>
#include <string>

#include "base/zip_reader.hpp"
#include "expect.hpp"

namespace {

using kelvarin::fuzz::Broken;
using kelvarin::fuzz::Expect;

void ExpectZipError(const kelvarin::Error& error) {
  const bool kind =
      Is(error, kelvarin::zip::kErrZipFormat) || Is(error, kelvarin::zip::kErrZipChecksum);
  if (!kind || !error.Message().starts_with("zip: ")) Broken("a zip error", error.Message());
}

void ReadEntry(const kelvarin::zip::Archive& archive, const kelvarin::zip::Entry& entry) {
  kelvarin::Result<kelvarin::zip::EntryReader> reader = archive.OpenEntry(entry);
  if (!reader.ok()) return ExpectZipError(reader.error());
  std::array<char, 4096> buffer{};
  std::uint64_t total = 0;
  auto crc = crc32(0, nullptr, 0);
  for (;;) {
    kelvarin::Result<std::size_t> n = reader->Read(buffer);
    if (!n.ok()) {
      ExpectZipError(n.error());
      kelvarin::Result<std::size_t> again = reader->Read(buffer);
      Expect(!again.ok() && again.error().Message() == n.error().Message(),
             "a failed reader fails again the same way");
      return;
    }
    if (*n == 0) break;
    total += *n;
    Expect(total <= entry.uncompressed_size, "no more bytes than the entry declares");
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(*n));
  }
  Expect(total == entry.uncompressed_size, "the end only after the declared size");
  Expect(crc == entry.crc32, "the end only with the declared CRC-32");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kelvarin::zip::MemorySource source(kelvarin::fuzz::AsText(data, size));
  kelvarin::Result<kelvarin::zip::Archive> archive = kelvarin::zip::Archive::Open(source);
  if (!archive.ok()) {
    ExpectZipError(archive.error());
    return 0;
  }
  for (const kelvarin::zip::Entry& entry : archive->Entries()) ReadEntry(*archive, entry);
  return 0;
}
