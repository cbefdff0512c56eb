// The release checksum file. The input's first line is the asset's name, the rest the file.
// ChecksumOf must agree with the file's form, judged here line by line on its own: it succeeds
// exactly when every non-empty line is "<64 hex digits>  <name>" and one line names the asset,
// giving that line's digest; otherwise it names the first line at fault, or says no line names
// the asset. Every error starts with "checksums.txt".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.hpp"
#include "expect.hpp"
#include "platform/sha256.hpp"
#include "selfupdate/checksums.hpp"

namespace {

using kelvarin::fuzz::Broken;

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string Lower(std::string_view text) { return kelvarin::strings::ToLowerAscii(text); }

struct Line {
  std::string_view digest;  // empty when the line breaks the form
  std::string_view name;
};

Line Judge(std::string_view line) {
  constexpr std::size_t kDigits = 64;
  if (line.size() <= kDigits + 2 || line.substr(kDigits, 2) != "  ") return {};
  const std::string_view digest = line.substr(0, kDigits);
  const std::string_view name = line.substr(kDigits + 2);
  for (const char c : digest) {
    if (!IsHex(c)) return {};
  }
  if (name.front() == ' ' || name.find("  ") != std::string_view::npos) return {};
  return {digest, name};
}

// What the file should give for the asset: the digest's hex, or the start of the error.
struct Expected {
  std::string digest;
  std::string error;
};

Expected ExpectedOutcome(std::string_view file, std::string_view asset) {
  std::optional<std::string_view> found;
  std::size_t number = 0;
  for (std::string_view line : kelvarin::strings::Split(file, '\n')) {
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    const Line judged = Judge(line);
    const std::string at = "checksums.txt: line " + std::to_string(number) + ": ";
    if (judged.digest.empty()) return {"", at};
    if (judged.name != asset) continue;
    if (found) return {"", at + "names "};
    found = judged.digest;
  }
  if (!found) return {"", "checksums.txt has no line for "};
  return {Lower(*found), ""};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = kelvarin::fuzz::AsText(data, size);
  const auto [asset, file] = kelvarin::fuzz::SplitAtFirstLine(input);

  const Expected expected = ExpectedOutcome(file, asset);
  const kelvarin::Result<kelvarin::platform::Sha256Digest> digest =
      kelvarin::selfupdate::ChecksumOf(file, asset);
  if (digest.ok()) {
    const std::string hex = kelvarin::platform::HexDigest(*digest);
    if (hex != expected.digest) Broken("the digest of the asset's one line", hex);
  } else {
    const std::string& message = digest.error().Message();
    if (expected.error.empty() || !message.starts_with(expected.error))
      Broken("an error naming the first line at fault", message + " / " + expected.error);
  }
  return 0;
}
