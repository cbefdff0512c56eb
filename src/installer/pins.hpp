// The osquery release assets the agent may install: for each version, the download URL and the
// published SHA-256 of the asset of each platform. The built-in table is made once and never
// changed; tests pass tables of their own. Thread-safe.
#pragma once

#include <compare>
#include <map>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kelvarin::installer {

struct Platform {
  std::string os;    // "windows", "linux", "darwin"
  std::string arch;  // "amd64", "arm64"
  auto operator<=>(const Platform&) const = default;
};

struct AssetPin {
  std::string url;
  std::string sha256;  // 64 lower-case hexadecimal digits; empty when the build did not get it
  // The build setting that supplies sha256, named when it is missing.
  std::string sha256_setting{};
};

using PinTable = std::map<std::string, std::map<Platform, AssetPin>, std::less<>>;

// Version 5.19.0 on six platforms. The Windows x86-64 digest comes from the build setting
// KELVARIN_OSQUERY_WINDOWS_AMD64_SHA256; a test build points its own platform at the stand-in
// archive it serves on the loopback address.
const PinTable& BuiltInPins();

// The pin of one asset. Fails when the table lacks the version or the platform, and (failing
// closed) when the pin has no digest.
Result<AssetPin> ResolvePin(const PinTable& pins, std::string_view version, std::string_view os,
                            std::string_view arch);

}  // namespace kelvarin::installer
