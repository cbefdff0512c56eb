// PEM fixtures for the certificate tests.
#pragma once

#include <string_view>

namespace kelvarin::testing::certificates {

// A self-signed P-256 CA certificate.
inline constexpr std::string_view kFixtureCa = R"(-----BEGIN CERTIFICATE-----
MIIBkTCCATegAwIBAgIUAzBkEo2VA5padzRu6gkH1Nc1RmYwCgYIKoZIzj0EAwIw
HjEcMBoGA1UEAwwTS2VsdmFyaW4gRml4dHVyZSBDQTAeFw0yNjEyMTYwNzQwMTNa
Fw0zNjEyMTMwNzQwMTNaMB4xHDAaBgNVBAMME0tlbHZhcmluIEZpeHR1cmUgQ0Ew
WTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAASK+toalJkG6QZ11jae75rS6pQgXS3R
5XhGHP1QuGt1s+K4d1Z4fKS5rClscEi7QUSiztZXxPEu8NhXI3dAbxnMo1MwUTAd
BgNVHQ4EFgQUSxUjzWSHibpDxL5zUxuJv/d2kzUwHwYDVR0jBBgwFoAUSxUjzWSH
ibpDxL5zUxuJv/d2kzUwDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBF
AiEAwmNXxb/5OdlQ67/RxODEicTkwTufzM/zR4GE0Mfq4/wCICDgUd5yUyNHChYA
gW0kUbDwd9jOtroMWHzi5UGOghx6
-----END CERTIFICATE-----
)";

// Not a usable key (cut short), but a well-formed PEM block of another type.
inline constexpr std::string_view kKeyOnly = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg
-----END PRIVATE KEY-----
)";

// Valid base64 labelled CERTIFICATE whose bytes are no certificate.
inline constexpr std::string_view kNotACertificate = R"(-----BEGIN CERTIFICATE-----
aGVsbG8gd29ybGQ=
-----END CERTIFICATE-----
)";

}  // namespace kelvarin::testing::certificates
