// A download target that hands the body on to another target while computing its SHA-256, and
// refuses a body larger than a limit (a release asset is checked only once it is whole, so its
// size must be bounded before that). Each attempt starts a new digest. One download at a time.
#pragma once

#include <cstdint>
#include <optional>

#include "http/download_target.hpp"
#include "platform/sha256.hpp"

namespace kelvarin::selfupdate {

class DigestingTarget final : public http::DownloadTarget {
 public:
  DigestingTarget(http::DownloadTarget& inner, std::uint64_t limit)
      : inner_(inner), limit_(limit) {}

  Status Open() override;
  Status Write(std::string_view chunk) override;
  Status Finish() override;
  void Discard() override;

  // The digest of the body the last finished attempt wrote.
  Result<platform::Sha256Digest> Digest() const;

 private:
  http::DownloadTarget& inner_;
  const std::uint64_t limit_;
  std::uint64_t written_ = 0;
  std::optional<platform::Sha256> hasher_;
  std::optional<platform::Sha256Digest> digest_;
};

}  // namespace kelvarin::selfupdate
