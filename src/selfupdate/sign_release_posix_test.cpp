/*
 * Runs the signing script as a real process on a checksums file and verifies the result with the
 * agent's own key code. This ties script and agent together: the test signing key must be the
 * partner of the public key built in.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/path.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "selfupdate/release_key.hpp"
#include "selfupdate/release_settings.hpp"
#include "support/release_signing.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::selfupdate {
namespace {

// The child gets only this PATH, and its error output is captured for the messages checked below.
Result<platform::ProcessOutput> RunSignRelease(const std::string& key, const std::string& file) {
  platform::ProcessSpec spec(
      "/bin/bash", {kelvarin::testing::RepositoryFile("scripts/sign-release.sh"), key, file},
      {{"PATH", "/usr/bin:/bin"}});
  spec.capture_stderr = true;
  return platform::Execute(Context::Background(), spec);
}

TEST(SignReleaseScriptTest, WritesTheSignatureTheAgentVerifies) {
  kelvarin::testing::ScratchDir scratch;
  const std::string checksums = scratch.File("checksums.txt");
  const std::string text =
      "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08  c_windows_amd64.exe\n";
  // Binary mode keeps the newline as one byte, since the signature covers exact bytes; the
  // temporary stream closes at the end of the statement, before the script reads the file.
  std::ofstream(PathFromUtf8(checksums), std::ios::binary) << text;

  Result<platform::ProcessOutput> signed_run =
      RunSignRelease(kelvarin::testing::ReleaseSigningKeyPath(), checksums);
  ASSERT_TRUE(signed_run.ok()) << signed_run.error().Message();
  ASSERT_EQ(signed_run->exit_code, 0u) << signed_run->stderr_text;
  Result<std::string> signature = platform::ReadWholeFile(checksums + ".sig");
  ASSERT_TRUE(signature.ok());
  EXPECT_TRUE(ReleaseKey::FromPem(BuiltInReleaseKey())->Verify(text, *signature).ok());

  // The checksums file stands in the key's place here, so the script must refuse it.
  Result<platform::ProcessOutput> no_key = RunSignRelease(checksums, checksums);
  ASSERT_TRUE(no_key.ok());
  EXPECT_NE(no_key->exit_code, 0u);
  EXPECT_NE(no_key->stderr_text.find("is not an ECDSA P-256 private key"), std::string::npos);
}

}  // namespace
}  // namespace kelvarin::selfupdate
