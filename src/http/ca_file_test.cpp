/*
 * Checks LoadCaCertificates against real files in a scratch folder: which blocks it keeps, and
 * which of its two errors it gives. Contents are built from certificate fixtures, and each case
 * overwrites the same ca.pem.
 */
#include "http/ca_file.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/path.hpp"
#include "support/certificate_fixtures.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::http {
namespace {

class HttpCaFile : public ::testing::Test {
 protected:
  // The temporary stream is destroyed at the end of its statement, so the content is flushed and
  // closed before the caller loads the path.
  std::string Write(const std::string& content) {
    const std::string path = scratch_.File("ca.pem");
    std::ofstream(PathFromUtf8(path), std::ios::binary) << content;
    return path;
  }
  testing::ScratchDir scratch_;
};

TEST_F(HttpCaFile, KeepsEveryUsableCertificate) {
  const std::string ca(testing::certificates::kFixtureCa);
  struct Case {
    const char* name;
    std::string content;
    std::size_t certificates;
  };
  // Text around a block and blocks of other kinds do not count, but a repeated certificate does:
  // ca + ca gives 2, as duplicates are kept.
  const Case cases[] = {
      {"one certificate", ca, 1},
      {"certificate and garbage", "garbage\n" + ca + "more garbage\x01\x02", 1},
      {"certificate, key and a non-certificate",
       std::string(testing::certificates::kKeyOnly) + ca +
           std::string(testing::certificates::kNotACertificate),
       1},
      {"twice the same", ca + ca, 2},
  };
  for (const Case& c : cases) {
    Result<std::vector<std::string>> loaded = LoadCaCertificates(Write(c.content));
    ASSERT_TRUE(loaded.ok()) << c.name << ": " << loaded.error().Message();
    EXPECT_EQ(loaded->size(), c.certificates) << c.name;
  }
}

TEST_F(HttpCaFile, FailsWithoutAUsableCertificate) {
  // These files can all be read, the empty one included, so the error must be about the content
  // and carry no read prefix.
  for (const std::string& content : {std::string(testing::certificates::kKeyOnly),
                                     std::string(testing::certificates::kNotACertificate),
                                     std::string(""), std::string("just text")}) {
    const std::string path = Write(content);
    Result<std::vector<std::string>> loaded = LoadCaCertificates(path);
    ASSERT_FALSE(loaded.ok()) << content;
    EXPECT_EQ(loaded.error().Message(), "no valid certificates found in " + path);
  }
}

TEST_F(HttpCaFile, ReportsAnUnreadableFile) {
  // The scratch folder itself stands for a path that exists but is a directory, which takes a
  // different branch from the missing file.
  for (const std::string& path : {scratch_.File("missing.pem"), scratch_.path()}) {
    Result<std::vector<std::string>> loaded = LoadCaCertificates(path);
    ASSERT_FALSE(loaded.ok()) << path;
    EXPECT_TRUE(loaded.error().Message().starts_with("read CA certificate file: "))
        << loaded.error().Message();
    EXPECT_NE(loaded.error().Message().find(path), std::string::npos) << loaded.error().Message();
    ASSERT_NE(loaded.error().Cause(), nullptr);
  }
}

}  // namespace
}  // namespace kelvarin::http
