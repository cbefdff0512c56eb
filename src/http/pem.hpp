// PEM text: the "-----BEGIN TYPE-----" blocks of a file and their base64 bodies. Text outside
// blocks is ignored, as is a block whose body is not valid base64. Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::http {

struct PemBlock {
  std::string type;          // "CERTIFICATE", "PRIVATE KEY", ...
  bool has_headers = false;  // "Proc-Type: ..." lines before the body (encrypted keys)
  std::string der;           // the decoded body
};

std::vector<PemBlock> DecodePemBlocks(std::string_view text);
std::string EncodePem(std::string_view type, std::string_view der);

}  // namespace kelvarin::http
