/*
 * Loads a PEM file whole, then keeps the DER bytes of those certificate blocks that the platform's
 * parser accepts.
 */
#include "http/ca_file.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/path.hpp"
#include "http/certificate.hpp"
#include "http/pem.hpp"

namespace kelvarin::http {

namespace {

Result<std::string> ReadWholeFile(const std::string& path) {
  std::error_code ignored;
  // Opening a directory as a stream can succeed on some platforms, so it is turned down by name
  // first.
  if (std::filesystem::is_directory(PathFromUtf8(path), ignored)) {
    return Error("read " + path + ": " + std::generic_category().message(EISDIR));
  }
  // Cleared so that an old errno is not reported as the cause; if the failed open sets none,
  // ENOENT stands in.
  errno = 0;
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  if (!in) {
    const int error_number = errno != 0 ? errno : ENOENT;
    return Error("open " + path + ": " + std::generic_category().message(error_number));
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return Error("read " + path + ": " + std::generic_category().message(EIO));
  return content.str();
}

}  // namespace

Result<std::vector<std::string>> LoadCaCertificates(const std::string& path) {
  Result<std::string> text = ReadWholeFile(path);
  if (!text.ok()) return Wrap("read CA certificate file", text.error());
  std::vector<std::string> certificates;
  for (PemBlock& block : DecodePemBlocks(*text)) {
    // Keys and other block types are skipped without an error, so a bundle that mixes them still
    // loads.
    if (block.type != "CERTIFICATE" || block.has_headers) continue;
    if (IsUsableCertificate(block.der)) certificates.push_back(std::move(block.der));
  }
  if (certificates.empty()) return Error("no valid certificates found in " + path);
  return certificates;
}

}  // namespace kelvarin::http
