// Writes tar archives and gzip streams in memory for tests: ustar entries, with a name split
// into prefix and name, a GNU long-name entry or a pax "path" record when asked. Pure functions,
// thread-safe.
#pragma once

#include <string>
#include <vector>

namespace kelvarin::testing {

struct TarEntrySpec {
  enum class LongName { kNone, kUstarPrefix, kGnu, kPax };

  std::string name;
  std::string data;
  char type = '0';
  LongName long_name = LongName::kNone;
};

// The entries, then the two zero blocks that end an archive.
std::string BuildTar(const std::vector<TarEntrySpec>& entries);

// One gzip member holding `data`.
std::string Gzip(const std::string& data);

}  // namespace kelvarin::testing
