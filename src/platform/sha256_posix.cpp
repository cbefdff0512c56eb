/*
 * Implements Sha256 on an OpenSSL EVP digest context. New starts the context, Update feeds it and
 * Finish reads the digest and frees it; a null context is how the later calls know that the hasher
 * is spent.
 */
#include <openssl/evp.h>

#include "platform/sha256.hpp"

namespace kelvarin::platform {

struct Sha256::State {
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context;
};

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Moving leaves the source with a null state_, so it may then only be assigned to or destroyed.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256> Sha256::New() {
  auto state = std::make_unique<State>();
  state->context.reset(EVP_MD_CTX_new());
  if (!state->context || EVP_DigestInit_ex(state->context.get(), EVP_sha256(), nullptr) != 1)
    return Error("sha256: cannot start the digest");
  return Sha256(std::move(state));
}

Status Sha256::Update(std::span<const char> bytes) {
  if (!state_->context) return Error("sha256: digest already finished");
  if (EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) != 1)
    return Error("sha256: digest update failed");
  return {};
}

Result<Sha256Digest> Sha256::Finish() {
  if (!state_->context) return Error("sha256: digest already finished");
  Sha256Digest digest{};
  unsigned int size = 0;
  const int ok = EVP_DigestFinal_ex(state_->context.get(), digest.data(), &size);
  // Freed before the result is checked, so a failed finish also spends the hasher and a second
  // call gets an error.
  state_->context.reset();
  if (ok != 1 || size != digest.size()) return Error("sha256: digest finish failed");
  return digest;
}

}  // namespace kelvarin::platform
