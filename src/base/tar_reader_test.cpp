/*
 * Builds small archives in memory and compares what Reader lists with what went in. ListAll drives
 * the reader for both tests: it calls Next until the archive ends, reads an entry's data in
 * between, and passes on the first error from either call. One test covers the ways a long name
 * can be stored and the skipping of unread data; the other cuts or alters an archive and expects a
 * format error.
 */
#include "base/tar_reader.hpp"

#include <gtest/gtest.h>

#include "support/tar_builder.hpp"

namespace kelvarin::tar {
namespace {

using kelvarin::testing::BuildTar;
using kelvarin::testing::TarEntrySpec;

struct Listed {
  std::string name;
  char type;
  std::string data;
  bool operator==(const Listed&) const = default;
};

// Every entry with the data it holds; the data of READMEs is left unread, for Next to skip.
Result<std::vector<Listed>> ListAll(const std::string& archive) {
  TextSource source(archive);
  Reader reader(source);
  std::vector<Listed> listed;
  for (;;) {
    Result<std::optional<Entry>> entry = reader.Next();
    if (!entry.ok()) return entry.error();
    // An empty optional is the regular end; a damaged archive comes back as an error above.
    if (!*entry) return listed;
    std::string data;
    if (!(*entry)->name.ends_with("README")) {
      // The reader is itself a ByteSource that returns 0 at the end of the current entry, so this
      // stops there and not at the end of the archive.
      Result<std::string> all = ReadAllOf(reader);
      if (!all.ok()) return all.error();
      data = *all;
    }
    listed.push_back({(*entry)->name, (*entry)->type, data});
  }
}

TEST(TarReaderTest, ReadsNamesOfEveryFormAndSkipsWhatIsNotRead) {
  // 120 + 14 = 134 characters, more than the 100 bytes of a ustar name field, so the name has to
  // be stored in one of the three long forms.
  const std::string long_name = std::string(120, 'd') + "/collector.exe";
  const std::string archive = BuildTar({
      {.name = "dist/", .data = "", .type = '5'},
      {.name = "dist/collector.exe", .data = std::string(1000, 'a')},
      {.name = "dist/README", .data = "skipped"},
      {.name = long_name, .data = "prefix", .long_name = TarEntrySpec::LongName::kUstarPrefix},
      {.name = long_name, .data = "gnu", .long_name = TarEntrySpec::LongName::kGnu},
      {.name = long_name, .data = "pax", .long_name = TarEntrySpec::LongName::kPax},
  });
  Result<std::vector<Listed>> listed = ListAll(archive);
  ASSERT_TRUE(listed.ok()) << listed.error().Message();
  const std::vector<Listed> expected = {
      {"dist/", '5', ""},       {"dist/collector.exe", '0', std::string(1000, 'a')},
      {"dist/README", '0', ""}, {long_name, '0', "prefix"},
      {long_name, '0', "gnu"},  {long_name, '0', "pax"},
  };
  EXPECT_EQ(*listed, expected);
}

TEST(TarReaderTest, RefusesDamagedArchives) {
  const std::string archive = BuildTar({{.name = "collector.exe", .data = "bytes"}});
  std::string bad_checksum = archive;
  // Turning 'c' into 'C' lowers the sum of the header's bytes by 32, so the stored checksum no
  // longer fits.
  bad_checksum[0] = 'C';
  // The cuts fall inside the 512-byte header, three bytes into the five bytes of data, and right
  // after the padded data block, where the closing zero blocks would start.
  const std::pair<std::string, std::string> cases[] = {
      {"truncated header", archive.substr(0, 300)},
      {"truncated data", archive.substr(0, 512 + 3)},
      {"no end blocks", archive.substr(0, 1024)},
      {"header checksum", bad_checksum},
  };
  for (const auto& [name, bytes] : cases) {
    Result<std::vector<Listed>> listed = ListAll(bytes);
    ASSERT_FALSE(listed.ok()) << name;
    EXPECT_TRUE(Is(listed.error(), kErrTarFormat)) << name << ": " << listed.error().Message();
  }
}

}  // namespace
}  // namespace kelvarin::tar
