// Whether DER bytes are an X.509 certificate the platform's TLS stack can use, judged by the
// platform's own parser (OpenSSL on POSIX, CryptoAPI on Windows). Thread-safe.
#pragma once

#include <string_view>

namespace kelvarin::http {

bool IsUsableCertificate(std::string_view der);

}  // namespace kelvarin::http
