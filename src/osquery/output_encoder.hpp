// osquery's standard output, read as it arrives, checked to be one JSON value and written out
// as the `data` of a result file holds it: compact, each object's keys in byte order (the last
// of duplicate keys wins), numbers and strings as json_writer.hpp writes them, invalid UTF-8 as
// U+FFFD. The bytes equal those of parsing the whole output and writing the parsed value, but
// only one element of a top-level array is held at a time. Stateless; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/byte_source.hpp"
#include "base/error.hpp"

namespace kelvarin::osquery {

// The deepest nesting of arrays and objects accepted, as common JSON parsers bound it.
inline constexpr std::size_t kMaxOutputDepth = 512;

// Receives the encoded text piece by piece; an error stops the encoding with it.
using TextWriter = std::function<Status(std::string_view text)>;

struct EncodedOutput {
  bool is_null = false;      // the value was JSON null
  std::int64_t records = 0;  // elements of a top-level array; 0 for any other value
};

// Fails with the JSON parser's error text (what parsing the whole output would have said), with
// "the output nests deeper than 512 levels", or with the writer's error. Either way part of the
// value may have been written.
Result<EncodedOutput> EncodeOutput(ByteSource& output, const TextWriter& write);

}  // namespace kelvarin::osquery
