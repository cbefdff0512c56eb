/*
 * Lets CryptoAPI decode the bytes and frees the resulting context at once, since only the success
 * of the decoding matters.
 */
#include <windows.h>

#include <wincrypt.h>

#include "http/certificate.hpp"

namespace kelvarin::http {

bool IsUsableCertificate(std::string_view der) {
  const PCCERT_CONTEXT context = ::CertCreateCertificateContext(
      X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
  if (context == nullptr) return false;
  ::CertFreeCertificateContext(context);
  return true;
}

}  // namespace kelvarin::http
