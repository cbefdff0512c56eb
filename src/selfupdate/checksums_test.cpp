/*
 * Feeds ChecksumOf small checksum files put together line by line and compares either the digest
 * found or the exact error text. One table drives it: a case with an empty error must yield
 * kDigest for kAsset, any other must fail with that very message. Digest, separator, name and line
 * end are given separately, so a case can break one part of the form and keep the rest.
 */
#include "selfupdate/checksums.hpp"

#include <gtest/gtest.h>

namespace kelvarin::selfupdate {
namespace {

constexpr std::string_view kDigest =
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
constexpr std::string_view kOther =
    "2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae";
constexpr std::string_view kAsset = "c_windows_amd64.zip";

// Joins the parts unchecked, so malformed lines can be made too; an empty `end` gives a last line
// without its line feed.
std::string Line(std::string_view digest, std::string_view separator, std::string_view name,
                 std::string_view end = "\n") {
  return std::string(digest) + std::string(separator) + std::string(name) + std::string(end);
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  // toupper is defined only for EOF and the values of unsigned char, hence the inner cast.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

TEST(ChecksumsTest, TheAssetsLineGivesItsDigest) {
  struct Case {
    std::string name;
    std::string file;
    std::string error;  // empty: kDigest is found
  };
  const Case cases[] = {
      {"among others", Line(kOther, "  ", "checksums.txt") + Line(kDigest, "  ", kAsset), ""},
      {"no final line feed", Line(kDigest, "  ", kAsset, ""), ""},
      {"CRLF lines", Line(kOther, "  ", "x", "\r\n") + Line(kDigest, "  ", kAsset, "\r\n"), ""},
      {"upper case digits", Line(Upper(kDigest), "  ", kAsset), ""},
      {"empty lines", "\n" + Line(kDigest, "  ", kAsset) + "\n\n", ""},
      {"one space", Line(kDigest, " ", kAsset),
       "checksums.txt: line 1: expected a digest, two spaces and a file name"},
      {"three spaces", Line(kDigest, "   ", kAsset),
       "checksums.txt: line 1: expected a digest, two spaces and a file name"},
      {"binary marker", Line(kDigest, " *", kAsset),
       "checksums.txt: line 1: expected a digest, two spaces and a file name"},
      {"a second separator", Line(kDigest, "  ", std::string(kAsset) + "  x"),
       "checksums.txt: line 1: expected a digest, two spaces and a file name"},
      {"a bad line elsewhere", Line(kDigest, "  ", kAsset) + Line(kOther, " ", "x"),
       "checksums.txt: line 2: expected a digest, two spaces and a file name"},
      {"short digest", Line(kDigest.substr(1), "  ", kAsset),
       "checksums.txt: line 1: the digest is not 64 hexadecimal digits"},
      {"not hexadecimal", Line("g" + std::string(kDigest.substr(1)), "  ", kAsset),
       "checksums.txt: line 1: the digest is not 64 hexadecimal digits"},
      {"missing line", Line(kDigest, "  ", "c_windows_amd64.tar.gz"),
       "checksums.txt has no line for c_windows_amd64.zip"},
      {"name differs in case", Line(kDigest, "  ", Upper(kAsset)),
       "checksums.txt has no line for c_windows_amd64.zip"},
      {"named twice", Line(kDigest, "  ", kAsset) + Line(kOther, "  ", kAsset),
       "checksums.txt: line 2: names c_windows_amd64.zip a second time"},
      {"empty file", "", "checksums.txt has no line for c_windows_amd64.zip"},
  };
  for (const Case& c : cases) {
    Result<platform::Sha256Digest> digest = ChecksumOf(c.file, kAsset);
    if (c.error.empty()) {
      ASSERT_TRUE(digest.ok()) << c.name << ": " << digest.error().Message();
      // HexDigest must give lower case here even when the file had upper case digits, so the
      // digest is compared by value and not by spelling.
      EXPECT_EQ(platform::HexDigest(*digest), kDigest) << c.name;
    } else {
      ASSERT_FALSE(digest.ok()) << c.name;
      EXPECT_EQ(digest.error().Message(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace kelvarin::selfupdate
