// Owners of BCrypt handles, shared by the digest and signature code (and the tests' signer).
// Windows only: included by *_win.cpp files.
#pragma once

#include <windows.h>

#include <bcrypt.h>

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/handle.hpp"

namespace kelvarin::platform {

// Null is the empty value, so an owner that was never filled has nothing to close. The provider's
// flags argument must be 0.
struct BcryptAlgorithmTraits {
  using Value = BCRYPT_ALG_HANDLE;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value handle) { return handle != nullptr; }
  static void Close(Value handle) { ::BCryptCloseAlgorithmProvider(handle, 0); }
};
using UniqueBcryptAlgorithm = UniqueHandle<BcryptAlgorithmTraits>;

// BCrypt's handle types are all the same untyped pointer, so the traits, not `Value`, keep the
// owners apart and pick the right release call.
struct BcryptKeyTraits {
  using Value = BCRYPT_KEY_HANDLE;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value handle) { return handle != nullptr; }
  static void Close(Value handle) { ::BCryptDestroyKey(handle); }
};
using UniqueBcryptKey = UniqueHandle<BcryptKeyTraits>;

struct BcryptHashTraits {
  using Value = BCRYPT_HASH_HANDLE;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value handle) { return handle != nullptr; }
  // If the caller supplied the hash object's buffer, that buffer must outlive this call.
  static void Close(Value handle) { ::BCryptDestroyHash(handle); }
};
using UniqueBcryptHash = UniqueHandle<BcryptHashTraits>;

// "<what>: <operation>: status <code>".
inline Error BcryptError(std::string_view what, std::string_view operation, NTSTATUS status) {
  // NTSTATUS is signed and failures are negative; the cast prints the unsigned decimal, so
  // 0xC000000D reads 3221225485, not -1073741811.
  return Error(std::string(what) + ": " + std::string(operation) + ": status " +
               std::to_string(static_cast<unsigned long>(status)));
}

}  // namespace kelvarin::platform
