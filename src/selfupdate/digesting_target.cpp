/*
 * Counts and hashes each chunk on its way to the inner target, and keeps the digest only once both
 * the hash and the inner target have finished. A present hasher_ marks an open attempt: Write and
 * Finish fail without it.
 */
#include "selfupdate/digesting_target.hpp"

#include <span>
#include <string>

namespace kelvarin::selfupdate {

Status DigestingTarget::Open() {
  digest_.reset();
  written_ = 0;
  Result<platform::Sha256> hasher = platform::Sha256::New();
  if (!hasher.ok()) return hasher.error();
  hasher_ = std::move(*hasher);
  return inner_.Open();
}

Status DigestingTarget::Write(std::string_view chunk) {
  if (!hasher_) return Error("download: written before it was opened");
  // written_ never exceeds limit_, so the subtraction cannot wrap, while a sum could. With a limit
  // of 10 and 8 written, 2 more bytes pass and 3 fail.
  if (chunk.size() > limit_ - written_)
    return Error("download: larger than " + std::to_string(limit_) + " bytes");
  written_ += chunk.size();
  if (Status fed = hasher_->Update(std::span<const char>(chunk.data(), chunk.size())); !fed.ok())
    return fed;
  return inner_.Write(chunk);
}

Status DigestingTarget::Finish() {
  if (!hasher_) return Error("download: finished before it was opened");
  Result<platform::Sha256Digest> digest = hasher_->Finish();
  hasher_.reset();
  if (!digest.ok()) return digest.error();
  if (Status finished = inner_.Finish(); !finished.ok()) return finished;
  digest_ = *digest;
  return {};
}

void DigestingTarget::Discard() {
  hasher_.reset();
  digest_.reset();
  inner_.Discard();
}

Result<platform::Sha256Digest> DigestingTarget::Digest() const {
  if (!digest_) return Error("download: no finished body to digest");
  return *digest_;
}

}  // namespace kelvarin::selfupdate
