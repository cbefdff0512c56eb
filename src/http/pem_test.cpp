#include "http/pem.hpp"

#include <gtest/gtest.h>

#include "support/certificate_fixtures.hpp"

namespace kelvarin::http {
namespace {

TEST(HttpPem, FindsBlocksBetweenOtherText) {
  const std::string text = "garbage before\n" + std::string(testing::certificates::kKeyOnly) +
                           "text between\r\n" + std::string(testing::certificates::kFixtureCa) +
                           "-----BEGIN CERTIFICATE-----\nnot base64 !!\n-----END CERTIFICATE-----\n"
                           "-----BEGIN CERTIFICATE-----\nno end marker\n";
  const std::vector<PemBlock> blocks = DecodePemBlocks(text);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].type, "PRIVATE KEY");
  EXPECT_EQ(blocks[1].type, "CERTIFICATE");
  EXPECT_FALSE(blocks[1].has_headers);
  EXPECT_EQ(blocks[1].der.size(), 405u);
  EXPECT_EQ(static_cast<unsigned char>(blocks[1].der[0]), 0x30);  // a DER SEQUENCE
}

TEST(HttpPem, EncodeThenDecodeGivesTheSameBytes) {
  for (std::size_t size : {0u, 1u, 2u, 3u, 47u, 48u, 49u, 1000u}) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 37 + 11) & 0xff);
    const std::vector<PemBlock> blocks = DecodePemBlocks(EncodePem("CERTIFICATE", data));
    ASSERT_EQ(blocks.size(), 1u) << size;
    EXPECT_EQ(blocks[0].der, data) << size;
  }
}

TEST(HttpPem, HeadersAreNoticed) {
  const std::vector<PemBlock> blocks = DecodePemBlocks(
      "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\n"
      "aGVsbG8=\n-----END RSA PRIVATE KEY-----\n");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_TRUE(blocks[0].has_headers);
  EXPECT_EQ(blocks[0].der, "hello");
}

}  // namespace
}  // namespace kelvarin::http
