// The check of a server's certificate chain when a CA file adds trust anchors to the system's
// roots: WinHTTP has no trust-store setting, so the transport lets WinHTTP accept an unknown
// root and decides itself when the connection is up, before the request goes out. A chain is
// accepted when it ends at a root the system trusts, or at any certificate authority of the CA
// file (an intermediate too, as OpenSSL's partial chains allow); either way the SSL policy must
// then accept the host name and the usage. Thread-safe after construction.
#pragma once

#include <windows.h>

#include <wincrypt.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/handle.hpp"

namespace kelvarin::http {

struct CertStoreTraits {
  using Value = HCERTSTORE;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value store) { return store != nullptr; }
  static void Close(Value store) { ::CertCloseStore(store, 0); }
};
using UniqueCertStore = UniqueHandle<CertStoreTraits>;

class ServerTrust {
 public:
  static Result<std::unique_ptr<ServerTrust>> New(const std::vector<std::string>& extra_roots);
  ServerTrust(UniqueCertStore anchors, std::vector<std::string> anchor_encodings);

  // Whether `server` (with the intermediates it sent in its store) may speak for `host`.
  Status Check(PCCERT_CONTEXT server, const std::wstring& host) const;

 private:
  bool AnchoredByCaFile(PCCERT_CHAIN_CONTEXT chain) const;
  bool IsAnchor(PCCERT_CONTEXT certificate) const;

  const UniqueCertStore anchors_;  // the CA file's certificates, offered to the chain engine
  const std::vector<std::string> anchor_encodings_;
};

}  // namespace kelvarin::http
