#include <openssl/x509.h>

#include <memory>

#include "http/certificate.hpp"

namespace kelvarin::http {

bool IsUsableCertificate(std::string_view der) {
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  const std::unique_ptr<X509, decltype(&X509_free)> certificate(
      d2i_X509(nullptr, &data, static_cast<long>(der.size())), &X509_free);
  // Trailing bytes after the certificate mean the block was not one certificate.
  return certificate != nullptr &&
         data == reinterpret_cast<const unsigned char*>(der.data()) + der.size();
}

}  // namespace kelvarin::http
