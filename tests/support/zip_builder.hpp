// Writes zip archives in memory for tests and the zip fuzzer: stored or deflated entries,
// optionally in ZIP64 form or with a wrong checksum. Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::testing {

struct ZipEntrySpec {
  std::string name;
  std::string data;
  bool deflate = true;
  bool zip64 = false;                  // sizes and offset in the ZIP64 extra field
  std::optional<std::uint32_t> crc{};  // written instead of the data's CRC-32
};

std::string BuildZip(const std::vector<ZipEntrySpec>& entries);

// The raw deflate stream of `data` (no zlib header), as zip entries carry it.
std::string RawDeflate(const std::string& data);

enum class DeflateWrapper { kNone, kGzip };
// `data` deflated in one go: raw (best compression) or as a gzip stream (fastest).
std::string Deflate(const std::string& data, DeflateWrapper wrapper);

}  // namespace kelvarin::testing
