/*
 * Implements Sha256 on the Windows BCrypt API. New opens the SHA-256 provider and creates a hash
 * from it, Update feeds the hash and Finish reads the digest and destroys the hash. A null hash
 * handle marks the hasher as spent, while the provider stays open until the state goes.
 */
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <limits>
#include <string>

#include "platform/bcrypt_util.hpp"
#include "platform/sha256.hpp"

namespace kelvarin::platform {

namespace {

Error Sha256Error(std::string_view operation, NTSTATUS status) {
  return BcryptError("sha256", operation, status);
}

}  // namespace

// The hash handle is declared last: it is destroyed before the provider it came from.
struct Sha256::State {
  UniqueBcryptAlgorithm algorithm;
  UniqueBcryptHash hash;
};

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256> Sha256::New() {
  auto state = std::make_unique<State>();
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  NTSTATUS status = ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (status < 0) return Sha256Error("BCryptOpenAlgorithmProvider", status);
  // Owned from here on, so the provider is closed if BCryptCreateHash fails.
  state->algorithm.reset(algorithm);
  BCRYPT_HASH_HANDLE hash = nullptr;
  // With no buffer given for the hash object, BCrypt allocates and frees it itself; the null
  // secret makes this a plain hash, not an HMAC.
  status = ::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
  if (status < 0) return Sha256Error("BCryptCreateHash", status);
  state->hash.reset(hash);
  return Sha256(std::move(state));
}

Status Sha256::Update(std::span<const char> bytes) {
  if (!state_->hash) return Error("sha256: digest already finished");
  // The API takes a 32-bit length, so a longer span goes in several calls. An empty one makes no
  // call and succeeds.
  while (!bytes.empty()) {
    const std::size_t piece =
        std::min<std::size_t>(bytes.size(), std::numeric_limits<ULONG>::max());
    // BCryptHashData does not write to its input; the API only lacks the const.
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    const NTSTATUS status =
        ::BCryptHashData(state_->hash.get(), data, static_cast<ULONG>(piece), 0);
    if (status < 0) return Sha256Error("BCryptHashData", status);
    bytes = bytes.subspan(piece);
  }
  return {};
}

Result<Sha256Digest> Sha256::Finish() {
  if (!state_->hash) return Error("sha256: digest already finished");
  Sha256Digest digest{};
  const NTSTATUS status =
      ::BCryptFinishHash(state_->hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0);
  // Reset whether or not the finish succeeded, so the hasher is spent in both cases.
  state_->hash.reset();
  if (status < 0) return Sha256Error("BCryptFinishHash", status);
  return digest;
}

}  // namespace kelvarin::platform
