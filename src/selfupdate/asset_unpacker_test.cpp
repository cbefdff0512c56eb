/*
 * Unpacks small assets built in memory and compares the bytes written or the start of the error.
 * The cases go through Unpack, which takes the format from the asset's name with
 * MatchPlatformAsset, so name and content are tested as a pair. One table holds layouts that must
 * yield the program, the other what must be refused.
 */
#include "selfupdate/asset_unpacker.hpp"

#include <gtest/gtest.h>

#include "support/memory_file_system.hpp"
#include "support/tar_builder.hpp"
#include "support/zip_builder.hpp"

namespace kelvarin::selfupdate {
namespace {

using kelvarin::testing::BuildTar;
using kelvarin::testing::BuildZip;
using kelvarin::testing::Gzip;

constexpr std::string_view kProgram = "MZ new collector";

// Entries are matched against this naming, so version 1.4.0 is accepted and 1.3.0 is not.
const ExecutableNaming kNaming{"kelvarin-collector", "1.4.0", "windows", "amd64"};

struct Unpacked {
  Status status;
  std::string output;
};

// A fresh file system per call keeps the cases apart. If a file cannot be opened or the name is no
// windows/amd64 build, the error is "fixture", which tells a broken case from a failed unpack.
Unpacked Unpack(const std::string& asset_name, const std::string& asset) {
  kelvarin::testing::MemoryFileSystem files;
  files.AddFile("/bin/.asset", asset);
  auto input = files.OpenOwn("/bin/.asset");
  auto output = files.CreateNew("/bin/.new", 0755);
  const std::optional<PlatformAsset> form = MatchPlatformAsset(asset_name, "windows", "amd64");
  if (!input.ok() || !output.ok() || !form) return {Error("fixture"), ""};
  Status status = UnpackExecutable(**input, *form, kNaming, **output);
  // The content is fetched while `output` is still open, so the test relies on the fake showing
  // writes before a close.
  return {std::move(status), files.Content("/bin/.new").value_or("")};
}

TEST(AssetUnpackerTest, FindsTheExecutableInEveryPublishedLayout) {
  const std::string program(kProgram);
  // In the zip with two matches, "kelvarin-collector-1.4.0" comes first and wins over
  // "kelvarin-collector.exe". In the .tgz, type '5' is a directory with the executable's name,
  // which must be skipped for the regular file after it.
  const std::pair<std::string, std::string> cases[] = {
      {"c_windows_amd64.exe", program},
      {"c_windows_amd64.exe.gz", Gzip(program)},
      {"c_windows_amd64.zip", BuildZip({{.name = "README.md", .data = "read me"},
                                        {.name = "kelvarin-collector.exe", .data = program}})},
      {"c_windows_amd64.zip",
       BuildZip({{.name = "kelvarin-collector_1.4.0_windows_amd64/", .data = ""},
                 {.name = "kelvarin-collector_1.4.0_windows_amd64/kelvarin-collector_v1.4.0_"
                          "windows_amd64.exe",
                  .data = program,
                  .deflate = false}})},
      {"c_windows_amd64.zip",
       BuildZip({{.name = "kelvarin-collector-1.4.0", .data = program},
                 {.name = "kelvarin-collector.exe", .data = "the second match"}})},
      {"c_windows_amd64.tar.gz",
       Gzip(BuildTar({{.name = "LICENSE", .data = "license"},
                      {.name = "kelvarin-collector_windows_amd64.exe", .data = program}}))},
      {"c_windows_amd64.tgz",
       Gzip(BuildTar({{.name = "kelvarin-collector.exe", .data = "", .type = '5'},
                      {.name = "kelvarin-collector.exe", .data = program}}))},
  };
  for (const auto& [name, asset] : cases) {
    const Unpacked unpacked = Unpack(name, asset);
    ASSERT_TRUE(unpacked.status.ok()) << name << ": " << unpacked.status.error().Message();
    EXPECT_EQ(unpacked.output, program) << name;
  }
}

TEST(AssetUnpackerTest, RefusesWhatItCannotReadOrDoesNotHoldTheExecutable) {
  const std::string program(kProgram);
  const std::string missing =
      "the archive holds no executable named kelvarin-collector[_version][_windows_amd64][.exe]";
  // The xz and bz2 rows can use plain bytes, since the format is refused before anything is read.
  // The type '2' entry is a symbolic link with the right name. In the last two rows plain bytes
  // carry an archive's name, so the error comes from the zip or gzip reader.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"c_windows_amd64.tar.xz", program, "unsupported archive format: .tar.xz"},
      {"c_windows_amd64.xz", program, "unsupported archive format: .xz"},
      {"c_windows_amd64.bz2", program, "unsupported archive format: .bz2"},
      {"c_windows_amd64.zip", BuildZip({{.name = "collector.exe", .data = program}}), missing},
      {"c_windows_amd64.zip", BuildZip({{.name = "kelvarin-collector_1.3.0.exe", .data = program}}),
       missing},
      {"c_windows_amd64.tar.gz", Gzip(BuildTar({{.name = "other.exe", .data = program}})), missing},
      {"c_windows_amd64.tar.gz",
       Gzip(BuildTar({{.name = "kelvarin-collector.exe", .data = "", .type = '2'}})), missing},
      {"c_windows_amd64.zip", program, "zip: not a valid zip file"},
      {"c_windows_amd64.tar.gz", program, "gzip: incorrect header check"},
  };
  for (const auto& [name, asset, error] : cases) {
    const Unpacked unpacked = Unpack(name, asset);
    ASSERT_FALSE(unpacked.status.ok()) << name;
    // Only the start is compared, so a reader may add details after the expected text.
    EXPECT_EQ(unpacked.status.error().Message().substr(0, error.size()), error) << name;
  }
  EXPECT_TRUE(Is(Unpack("c_windows_amd64.xz", program).status.error(), kErrUnsupportedArchive));
}

}  // namespace
}  // namespace kelvarin::selfupdate
