/*
 * Looks up the SHA-256 digest of one asset in the text of a checksum file. The text is cut into
 * lines, and each non-empty one must parse, including those for other assets and those after the
 * match. One bad line or a second line for the asset therefore fails the whole lookup instead of
 * being passed over.
 */
#include "selfupdate/checksums.hpp"

#include <optional>
#include <string>

#include "base/strings.hpp"

namespace kelvarin::selfupdate {

namespace {

constexpr std::string_view kSeparator = "  ";

// Both fields are views into the checksum text and hold only as long as it does.
struct ChecksumLine {
  std::string_view digest;
  std::string_view name;
};

Error LineError(std::size_t number, std::string_view why) {
  return Error(std::string(kChecksumFileName) + ": line " + std::to_string(number) + ": " +
               std::string(why));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<platform::Sha256Digest> DigestOf(std::string_view hex) {
  platform::Sha256Digest digest{};
  if (hex.size() != digest.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = HexValue(hex[2 * i]);
    const int low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "a3" the digits are 10 and 3, so the byte is 163.
    digest[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return digest;
}

// "<digest>  <name>": the separator once, and no third space next to it.
Result<ChecksumLine> SplitLine(std::string_view line, std::size_t number) {
  const std::size_t at = line.find(kSeparator);
  const std::string_view name =
      at == std::string_view::npos ? std::string_view() : line.substr(at + kSeparator.size());
  // find gives the first pair of spaces, so a third space ends up at the front of the name. The
  // empty test must come before front(), which is undefined on an empty view.
  if (at == std::string_view::npos || name.empty() || name.front() == ' ' ||
      name.find(kSeparator) != std::string_view::npos)
    return LineError(number, "expected a digest, two spaces and a file name");
  const std::string_view digest = line.substr(0, at);
  if (!DigestOf(digest)) return LineError(number, "the digest is not 64 hexadecimal digits");
  return ChecksumLine{digest, name};
}

}  // namespace

Result<platform::Sha256Digest> ChecksumOf(std::string_view checksums, std::string_view asset_name) {
  std::optional<platform::Sha256Digest> found;
  std::size_t number = 0;
  for (std::string_view line : strings::Split(checksums, '\n')) {
    // Blank lines are counted too, so the number in an error is the line's place in the file, from
    // 1.
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    Result<ChecksumLine> parsed = SplitLine(line, number);
    if (!parsed.ok()) return parsed.error();
    if (parsed->name != asset_name) continue;
    if (found) return LineError(number, "names " + std::string(asset_name) + " a second time");
    // SplitLine has already parsed this digest, so the result cannot be empty here.
    found = DigestOf(parsed->digest);
  }
  if (!found) {
    return Error(std::string(kChecksumFileName) + " has no line for " + std::string(asset_name));
  }
  return *found;
}

}  // namespace kelvarin::selfupdate
