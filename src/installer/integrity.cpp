/*
 * Hashes an open file piece by piece with SHA-256 and compares the result with a pinned digest.
 * VerifyFileIntegrity finds the pin and opens the file, then hands over to
 * VerifyOpenFileIntegrity, which callers with an open file use directly.
 */
#include "installer/integrity.hpp"

#include <vector>

#include "platform/sha256.hpp"

namespace kelvarin::installer {

namespace {

Result<platform::Sha256Digest> DigestOf(footprint::ReadableFile& file) {
  Result<platform::Sha256> hasher = platform::Sha256::New();
  if (!hasher.ok()) return hasher.error();
  std::vector<char> buffer(64 * 1024);
  // The position is kept here and passed to each read, so hashing starts at the first byte
  // whatever was read before.
  for (std::uint64_t offset = 0;;) {
    Result<std::size_t> n = file.ReadAt(offset, buffer);
    if (!n.ok()) return n.error();
    // A read of 0 bytes marks the end; an empty file gets the digest of no data.
    if (*n == 0) return hasher->Finish();
    if (Status fed = hasher->Update(std::span<const char>(buffer.data(), *n)); !fed.ok())
      return fed.error();
    offset += *n;
  }
}

}  // namespace

Status VerifyOpenFileIntegrity(footprint::ReadableFile& file, const std::string& path,
                               std::string_view sha256) {
  Result<platform::Sha256Digest> digest = DigestOf(file);
  if (!digest.ok()) return Wrap("hashing " + path, digest.error());
  const std::string computed = platform::HexDigest(*digest);
  // Compared as text, so the pin must be written exactly as HexDigest writes it.
  if (computed != sha256) {
    return Error("integrity check failed for " + path + ": expected sha256 " + std::string(sha256) +
                 ", got " + computed);
  }
  return {};
}

Status VerifyFileIntegrity(footprint::FileSystem& files, const PinTable& pins,
                           const std::string& path, std::string_view version, std::string_view os,
                           std::string_view arch) {
  Result<AssetPin> pin = ResolvePin(pins, version, os, arch);
  if (!pin.ok()) return pin.error();
  Result<std::unique_ptr<footprint::ReadableFile>> file = files.OpenOwn(path);
  if (!file.ok()) return Wrap("opening " + path + " for integrity check", file.error());
  return VerifyOpenFileIntegrity(**file, path, pin->sha256);
}

}  // namespace kelvarin::installer
