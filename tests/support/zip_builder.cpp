/*
 * Builds the archive in one string and two passes: each local header goes out with its name and
 * payload, then the central directory repeats those fields and adds the offsets. A Written per
 * entry carries payload, CRC and offset from the first pass to the second. The end records come
 * last, since they need the directory's final size and position.
 */
#include "support/zip_builder.hpp"

#include <zlib.h>

#include <stdexcept>

namespace kelvarin::testing {

namespace {

// Least significant byte first: 0x04034b50 in 4 bytes becomes 50 4b 03 04, which starts with "PK".
// Bits above `width` bytes are dropped.
void Put(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

struct Written {
  // Points into the caller's vector, which must outlive this.
  const ZipEntrySpec* spec;
  std::string payload;
  std::uint32_t crc;
  std::uint64_t offset;
};

// The uncompressed size comes first here, the reverse of the header's order. Only central records
// carry the offset, making 24 bytes of three 8-byte values.
std::string Zip64Extra(const Written& entry, bool with_offset) {
  std::string extra;
  Put(extra, 0x0001, 2);
  Put(extra, with_offset ? 24 : 16, 2);
  Put(extra, entry.spec->data.size(), 8);
  Put(extra, entry.payload.size(), 8);
  if (with_offset) Put(extra, entry.offset, 8);
  return extra;
}

// The fields local and central headers share, from "version needed" to the extra length.
void PutCommon(std::string& out, const Written& entry, const std::string& extra) {
  const bool zip64 = entry.spec->zip64;
  Put(out, zip64 ? 45 : 20, 2);
  Put(out, 0, 2);
  Put(out, entry.spec->deflate ? 8 : 0, 2);
  Put(out, 0, 4);  // time and date
  Put(out, entry.crc, 4);
  // All ones sends the reader to the ZIP64 extra field for the real size.
  Put(out, zip64 ? 0xffffffffu : entry.payload.size(), 4);
  Put(out, zip64 ? 0xffffffffu : entry.spec->data.size(), 4);
  Put(out, entry.spec->name.size(), 2);
  Put(out, extra.size(), 2);
}

}  // namespace

std::string Deflate(const std::string& data, DeflateWrapper wrapper) {
  const bool gzip = wrapper == DeflateWrapper::kGzip;
  z_stream stream{};
  // With MAX_WBITS at 15, 31 asks zlib for a gzip wrapper and -15 for a raw stream.
  if (deflateInit2(&stream, gzip ? Z_BEST_SPEED : Z_BEST_COMPRESSION, Z_DEFLATED,
                   gzip ? MAX_WBITS + 16 : -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

std::string RawDeflate(const std::string& data) { return Deflate(data, DeflateWrapper::kNone); }

std::string BuildZip(const std::vector<ZipEntrySpec>& entries) {
  std::string out;
  std::vector<Written> written;
  bool any_zip64 = false;
  for (const ZipEntrySpec& spec : entries) {
    // The offset is taken before the signature is appended, so it points at the local header.
    Written entry{&spec, spec.deflate ? RawDeflate(spec.data) : spec.data, 0, out.size()};
    entry.crc = spec.crc.value_or(static_cast<std::uint32_t>(crc32(
        0, reinterpret_cast<const Bytef*>(spec.data.data()), static_cast<uInt>(spec.data.size()))));
    any_zip64 = any_zip64 || spec.zip64;
    const std::string extra = spec.zip64 ? Zip64Extra(entry, false) : "";
    Put(out, 0x04034b50, 4);
    PutCommon(out, entry, extra);
    out += spec.name + extra + entry.payload;
    written.push_back(std::move(entry));
  }
  const std::uint64_t directory_offset = out.size();
  for (const Written& entry : written) {
    const std::string extra = entry.spec->zip64 ? Zip64Extra(entry, true) : "";
    Put(out, 0x02014b50, 4);
    Put(out, 0x031e, 2);  // made by: Unix, 3.0
    PutCommon(out, entry, extra);
    Put(out, 0, 2);  // comment
    Put(out, 0, 2);  // disk
    Put(out, 0, 2);  // internal attributes
    // The Unix mode sits in the high 16 bits: a regular file, rwxr-xr-x.
    Put(out, 0100755u << 16, 4);
    Put(out, entry.spec->zip64 ? 0xffffffffu : entry.offset, 4);
    out += entry.spec->name + extra;
  }
  const std::uint64_t directory_size = out.size() - directory_offset;
  if (any_zip64) {
    const std::uint64_t record_offset = out.size();
    Put(out, 0x06064b50, 4);
    // Counts what follows this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    Put(out, 44, 8);
    Put(out, 45, 2);
    Put(out, 45, 2);
    Put(out, 0, 4);
    Put(out, 0, 4);
    Put(out, written.size(), 8);
    Put(out, written.size(), 8);
    Put(out, directory_size, 8);
    Put(out, directory_offset, 8);
    // The locator tells readers where the ZIP64 end record starts.
    Put(out, 0x07064b50, 4);
    Put(out, 0, 4);
    Put(out, record_offset, 8);
    Put(out, 1, 4);
  }
  Put(out, 0x06054b50, 4);
  Put(out, 0, 4);
  // One ZIP64 entry is enough to move these totals to the ZIP64 record.
  Put(out, any_zip64 ? 0xffff : written.size(), 2);
  Put(out, any_zip64 ? 0xffff : written.size(), 2);
  Put(out, any_zip64 ? 0xffffffffu : directory_size, 4);
  Put(out, any_zip64 ? 0xffffffffu : directory_offset, 4);
  Put(out, 0, 2);
  return out;
}

}  // namespace kelvarin::testing
