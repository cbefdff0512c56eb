// The id an upload carries so that the backend can drop a batch it already has: a crash between
// the backend's answer and the file's removal makes the next run send the same file again.
// Derived from the file's name and the digest of its content, it is the same on every attempt,
// in every process, and differs between files of equal content.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "http/message.hpp"

namespace kelvarin::ingest {

inline constexpr std::string_view kBatchIdHeader = "X-Batch-Id";

// 64 hexadecimal digits: SHA-256 of "<file name>\n<SHA-256 of the content, in hex>".
Result<std::string> BatchId(std::string_view file_name, const http::BodySource& content);

}  // namespace kelvarin::ingest
