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

// The server's own store (its intermediates) and the extra roots, seen as one.
Result<UniqueCertStore> CandidateStore(HCERTSTORE server_store, HCERTSTORE roots) {
  UniqueCertStore collection(
      ::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!collection) return platform::WinError("CertOpenStore", ::GetLastError());
  if (server_store != nullptr) ::CertAddStoreToCollection(collection.get(), server_store, 0, 0);
  ::CertAddStoreToCollection(collection.get(), roots, 0, 0);
  return collection;
}

DWORD PolicyError(PCCERT_CHAIN_CONTEXT chain, const std::wstring& host, bool allow_unknown_ca) {
  HTTPSPolicyCallbackData https{};
  https.cbStruct = sizeof https;
  https.dwAuthType = AUTHTYPE_SERVER;
  https.fdwChecks = allow_unknown_ca ? SECURITY_FLAG_IGNORE_UNKNOWN_CA : 0;
  https.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.dwFlags = allow_unknown_ca ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
  policy.pvExtraPolicyPara = &https;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
    return ::GetLastError();
  }
  return status.dwError;
}

PCCERT_CONTEXT ChainRoot(PCCERT_CHAIN_CONTEXT chain) {
  if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) return nullptr;
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  return simple->rgpElement[simple->cElement - 1]->pCertContext;
}

}  // namespace

Result<std::unique_ptr<ServerTrust>> ServerTrust::New(const std::vector<std::string>& extra_roots) {
  UniqueCertStore roots(
      ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!roots) return platform::WinError("CertOpenStore", ::GetLastError());
  for (const std::string& der : extra_roots) {
    if (!::CertAddEncodedCertificateToStore(
            roots.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
            static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      return platform::WinError("CertAddEncodedCertificateToStore", ::GetLastError());
    }
  }
  return std::make_unique<ServerTrust>(std::move(roots), extra_roots);
}

ServerTrust::ServerTrust(UniqueCertStore roots, std::vector<std::string> extra_roots)
    : roots_(std::move(roots)), extra_roots_(std::move(extra_roots)) {}

Status ServerTrust::Check(PCCERT_CONTEXT server, const std::wstring& host) const {
  Result<UniqueCertStore> candidates = CandidateStore(server->hCertStore, roots_.get());
  if (!candidates.ok()) return candidates.error();
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  LPSTR server_auth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = &server_auth;
  PCCERT_CHAIN_CONTEXT raw_chain = nullptr;
  if (!::CertGetCertificateChain(nullptr, server, nullptr, candidates->get(), &para, 0, nullptr,
                                 &raw_chain)) {
    return platform::WinError("CertGetCertificateChain", ::GetLastError());
  }
  const UniqueChain chain(raw_chain);
  // The chain's own status decides which roots count; the SSL policy then checks the name and
  // the usage (some implementations, Wine's, let a chain without any root through the policy).
  const DWORD trust = chain.get()->TrustStatus.dwErrorStatus;
  const bool system_root = trust == CERT_TRUST_NO_ERROR;
  const bool extra_root = trust == CERT_TRUST_IS_UNTRUSTED_ROOT && chain.get()->cChain == 1 &&
                          IsExtraRoot(ChainRoot(chain.get()));
  if (!system_root && !extra_root) {
    char status[16];
    std::snprintf(status, sizeof status, "0x%lx", static_cast<unsigned long>(trust));
    return Error(std::string("the server certificate chain is not trusted (trust status ") +
                 status + ")");
  }
  if (const DWORD error = PolicyError(chain.get(), host, extra_root); error != 0) {
    return platform::WinError("verify the server certificate", error);
  }
  return OkStatus();
}

bool ServerTrust::IsExtraRoot(PCCERT_CONTEXT certificate) const {
  if (certificate == nullptr) return false;
  const std::string_view encoded(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                                 certificate->cbCertEncoded);
  return std::any_of(extra_roots_.begin(), extra_roots_.end(),
                     [&](const std::string& der) { return der == encoded; });
}

}  // namespace kelvarin::http
