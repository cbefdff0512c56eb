// Reads the extra certificate authorities a client trusts besides the system's roots: every
// PEM "CERTIFICATE" block of a file that the platform can parse; other text is ignored.
// Thread-safe.
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace kelvarin::http {

// DER encodings, in file order. Fails with "read CA certificate file: <cause>" when the file
// cannot be read and "no valid certificates found in <path>" when it holds no usable one.
Result<std::vector<std::string>> LoadCaCertificates(const std::string& path);

}  // namespace kelvarin::http
