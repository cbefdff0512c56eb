#include "ingest/batch_id.hpp"

#include <vector>

#include "platform/sha256.hpp"

namespace kelvarin::ingest {

namespace {

Result<std::string> HexDigestOf(ByteSource& source) {
  Result<platform::Sha256> hasher = platform::Sha256::New();
  if (!hasher.ok()) return hasher.error();
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    Result<std::size_t> n = source.Read(buffer);
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    if (Status fed = hasher->Update(std::span<const char>(buffer.data(), *n)); !fed.ok())
      return fed.error();
  }
  Result<platform::Sha256Digest> digest = hasher->Finish();
  if (!digest.ok()) return digest.error();
  return platform::HexDigest(*digest);
}

}  // namespace

Result<std::string> BatchId(std::string_view file_name, const http::BodySource& content) {
  Result<std::unique_ptr<ByteSource>> reader = content.Open();
  if (!reader.ok()) return reader.error();
  Result<std::string> content_digest = HexDigestOf(**reader);
  if (!content_digest.ok()) return content_digest.error();
  std::string named(file_name);
  named += '\n';
  named += *content_digest;
  TextSource named_source(named);
  return HexDigestOf(named_source);
}

}  // namespace kelvarin::ingest
