#include "installer/integrity.hpp"

#include <fstream>

#include "base/path.hpp"
#include "platform/file.hpp"
#include "platform/sha256.hpp"

namespace kelvarin::installer {

Status VerifyStreamIntegrity(std::istream& stream, const std::string& path,
                             std::string_view sha256) {
  stream.clear();
  stream.seekg(0);
  Result<platform::Sha256Digest> digest = platform::Sha256OfStream(stream);
  if (!digest.ok()) return Wrap("hashing " + path, digest.error());
  const std::string computed = platform::HexDigest(*digest);
  if (computed != sha256) {
    return Error("integrity check failed for " + path + ": expected sha256 " + std::string(sha256) +
                 ", got " + computed);
  }
  return {};
}

Status VerifyFileIntegrity(const PinTable& pins, const std::string& path, std::string_view version,
                           std::string_view os, std::string_view arch) {
  Result<AssetPin> pin = ResolvePin(pins, version, os, arch);
  if (!pin.ok()) return pin.error();
  std::ifstream file(PathFromUtf8(path), std::ios::binary);
  if (!file) {
    // The stream keeps no reason; the file system's answer for the path gives one.
    Result<platform::FileInfo> info = platform::Stat(path);
    return Wrap("opening " + path + " for integrity check",
                info.ok() ? Error("cannot open the file") : info.error());
  }
  return VerifyStreamIntegrity(file, path, pin->sha256);
}

}  // namespace kelvarin::installer
