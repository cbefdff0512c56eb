/*
 * Signs with OpenSSL's EVP interface: the key is read from its PEM file, then SHA-256 and ECDSA
 * run in one call that yields DER directly. The smart pointers release file, key and context on
 * each early return.
 */
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "support/release_signing.hpp"

namespace kelvarin::testing {

Result<std::string> SignWithKeyFile(const std::string& key_path, std::string_view message) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(key_path.c_str(), "rb"),
                                                             &std::fclose);
  if (!file) return Error("cannot open " + key_path);
  const std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
      PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!key) return Error("cannot read the private key in " + key_path);
  const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(),
                                                                   &EVP_MD_CTX_free);
  std::size_t size = 0;
  // With a null buffer EVP_DigestSign signs nothing and just reports the largest size the
  // signature can have.
  if (!context ||
      EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    return Error("cannot start signing");
  std::vector<unsigned char> signature(size);
  if (EVP_DigestSign(context.get(), signature.data(), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    return Error("signing failed");
  // The second call has set size to the bytes really written. DER drops leading zeros of r and s,
  // so this can be less than the buffer holds, and the rest must not be returned.
  return std::string(reinterpret_cast<const char*>(signature.data()), size);
}

}  // namespace kelvarin::testing
