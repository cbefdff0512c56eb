/*
 * Inflates gzip data built in memory and checks both the resulting text and the error kind. One
 * test feeds whole, joined, cut and altered streams, the other a source that trickles.
 */
#include "base/gzip_reader.hpp"

#include <gtest/gtest.h>

#include "support/chunked_source.hpp"
#include "support/tar_builder.hpp"

namespace kelvarin::gzip {
namespace {

Result<std::string> Inflated(const std::string& compressed) {
  // Declared before the reader, which keeps a pointer to it.
  TextSource source(compressed);
  Result<Reader> reader = Reader::New(source);
  if (!reader.ok()) return reader.error();
  return ReadAllOf(*reader);
}

TEST(GzipReaderTest, InflatesOneOrMoreMembersAndRefusesDamage) {
  const std::string large(300 * 1024, 'x');
  std::string damaged = kelvarin::testing::Gzip("payload");
  // The trailer's last eight bytes are the CRC-32, then the length, so size - 6 lies inside the
  // CRC. The deflate data stays intact and only the checksum comparison can fail.
  damaged[damaged.size() - 6] ^= 0x01;  // the CRC-32 of the trailer
  const std::string whole = kelvarin::testing::Gzip("payload");
  struct Case {
    std::string name;
    std::string compressed;
    std::optional<std::string> inflated;  // nothing: a kErrGzipFormat error
  };
  // "truncated" loses three length bytes: the payload inflates, but the member never ends. After
  // "trailing garbage" the reader expects another member and finds no gzip header.
  const Case cases[] = {
      {"one member", whole, "payload"},
      {"large", kelvarin::testing::Gzip(large), large},
      {"two members", kelvarin::testing::Gzip("pay") + kelvarin::testing::Gzip("load"), "payload"},
      {"empty content", kelvarin::testing::Gzip(""), ""},
      {"empty stream", "", std::nullopt},
      {"not gzip", "payload", std::nullopt},
      {"truncated", whole.substr(0, whole.size() - 3), std::nullopt},
      {"wrong checksum", damaged, std::nullopt},
      {"trailing garbage", whole + "garbage!", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<std::string> inflated = Inflated(c.compressed);
    if (c.inflated) {
      ASSERT_TRUE(inflated.ok()) << c.name << ": " << inflated.error().Message();
      EXPECT_EQ(*inflated, *c.inflated) << c.name;
    } else {
      ASSERT_FALSE(inflated.ok()) << c.name;
      EXPECT_TRUE(Is(inflated.error(), kErrGzipFormat))
          << c.name << ": " << inflated.error().Message();
    }
  }
}

TEST(GzipReaderTest, ReadsASourceThatGivesOneByteAtATime) {
  const std::string compressed = kelvarin::testing::Gzip("trickled in");
  // Many one-byte refills, such as those within the header, inflate to nothing; Read must loop on
  // then, since returning 0 would mean the end.
  kelvarin::testing::ChunkedSource source(compressed, 1);
  Result<Reader> reader = Reader::New(source);
  ASSERT_TRUE(reader.ok());
  Result<std::string> inflated = ReadAllOf(*reader);
  ASSERT_TRUE(inflated.ok()) << inflated.error().Message();
  EXPECT_EQ(*inflated, "trickled in");
}

}  // namespace
}  // namespace kelvarin::gzip
