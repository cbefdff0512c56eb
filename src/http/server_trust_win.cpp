#include "http/server_trust_win.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include <winhttp.h>

#include "platform/win_util.hpp"

namespace kelvarin::http {

namespace {

struct ChainTraits {
  using Value = PCCERT_CHAIN_CONTEXT;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value chain) { return chain != nullptr; }
  static void Close(Value chain) { ::CertFreeCertificateChain(chain); }
};
using UniqueChain = UniqueHandle<ChainTraits>;

// The server's own store (its intermediates) and the CA file's certificates, seen as one.
Result<UniqueCertStore> CandidateStore(HCERTSTORE server_store, HCERTSTORE anchors) {
  UniqueCertStore collection(
      ::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!collection) return platform::WinError("CertOpenStore", ::GetLastError());
  if (server_store != nullptr) ::CertAddStoreToCollection(collection.get(), server_store, 0, 0);
  ::CertAddStoreToCollection(collection.get(), anchors, 0, 0);
  return collection;
}

Result<UniqueChain> BuildServerChain(PCCERT_CONTEXT server, HCERTSTORE candidates) {
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  LPSTR server_auth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = &server_auth;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!::CertGetCertificateChain(nullptr, server, nullptr, candidates, &para, 0, nullptr, &chain)) {
    return platform::WinError("CertGetCertificateChain", ::GetLastError());
  }
  return UniqueChain(chain);
}

// With `anchored_by_ca_file` the chain's missing or unknown root is forgiven: the chain was
// already found to reach a certificate of the CA file.
Status PolicyVerdict(PCCERT_CHAIN_CONTEXT chain, const std::wstring& host,
                     bool anchored_by_ca_file) {
  HTTPSPolicyCallbackData https{};
  https.cbStruct = sizeof https;
  https.dwAuthType = AUTHTYPE_SERVER;
  https.fdwChecks = anchored_by_ca_file ? SECURITY_FLAG_IGNORE_UNKNOWN_CA : 0;
  https.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.dwFlags = anchored_by_ca_file ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
  policy.pvExtraPolicyPara = &https;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
    return platform::WinError("verify the server certificate", ::GetLastError());
  }
  if (status.dwError != 0) {
    return platform::WinError("verify the server certificate", status.dwError);
  }
  return OkStatus();
}

Error Untrusted(DWORD trust_status) {
  char status[16];
  std::snprintf(status, sizeof status, "0x%lx", static_cast<unsigned long>(trust_status));
  return Error(std::string("the server certificate chain is not trusted (trust status ") + status +
               ")");
}

// What an anchor from the CA file makes irrelevant: how the chain continues above it.
constexpr DWORD kFaultsAboveAnAnchor = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN;

}  // namespace

Result<std::unique_ptr<ServerTrust>> ServerTrust::New(const std::vector<std::string>& extra_roots) {
  UniqueCertStore anchors(
      ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!anchors) return platform::WinError("CertOpenStore", ::GetLastError());
  for (const std::string& der : extra_roots) {
    if (!::CertAddEncodedCertificateToStore(
            anchors.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
            static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      return platform::WinError("CertAddEncodedCertificateToStore", ::GetLastError());
    }
  }
  return std::make_unique<ServerTrust>(std::move(anchors), extra_roots);
}

ServerTrust::ServerTrust(UniqueCertStore anchors, std::vector<std::string> anchor_encodings)
    : anchors_(std::move(anchors)), anchor_encodings_(std::move(anchor_encodings)) {}

// The chain's own status decides whether it is anchored; the SSL policy then checks the name
// and the usage (some implementations, Wine's, let a chain without any root through it).
Status ServerTrust::Check(PCCERT_CONTEXT server, const std::wstring& host) const {
  Result<UniqueCertStore> candidates = CandidateStore(server->hCertStore, anchors_.get());
  if (!candidates.ok()) return candidates.error();
  Result<UniqueChain> chain = BuildServerChain(server, candidates->get());
  if (!chain.ok()) return chain.error();
  const DWORD trust = chain->get()->TrustStatus.dwErrorStatus;
  if (trust == CERT_TRUST_NO_ERROR) return PolicyVerdict(chain->get(), host, false);
  if (!AnchoredByCaFile(chain->get())) return Untrusted(trust);
  return PolicyVerdict(chain->get(), host, true);
}

// Whether the chain, read from the server's certificate upwards, reaches a certificate of the CA
// file with no fault on the way (the anchor included) other than where the chain goes above it.
bool ServerTrust::AnchoredByCaFile(PCCERT_CHAIN_CONTEXT chain) const {
  if (chain->cChain != 1) return false;
  const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
  for (DWORD i = 0; i < simple.cElement; ++i) {
    const CERT_CHAIN_ELEMENT& element = *simple.rgpElement[i];
    if ((element.TrustStatus.dwErrorStatus & ~kFaultsAboveAnAnchor) != 0) return false;
    if (IsAnchor(element.pCertContext)) return true;
  }
  return false;
}

bool ServerTrust::IsAnchor(PCCERT_CONTEXT certificate) const {
  const std::string_view encoded(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                                 certificate->cbCertEncoded);
  return std::any_of(anchor_encodings_.begin(), anchor_encodings_.end(),
                     [&](const std::string& der) { return der == encoded; });
}

}  // namespace kelvarin::http
