// zip_fuzz: the zip reader against mutated archives for a given time.
//   zip_fuzz [--seconds N] [--seed N]
// Starts from valid archives (stored, deflated, ZIP64, several entries), mutates them (flipped
// bits, boundary values in 16- and 32-bit fields, cuts, inserted and removed bytes, spliced
// pieces) and reads every entry of each. A crash or an allocation past the sanitizer's limit
// ends the run; so does a failure whose message does not start with "zip: ". Prints how many
// archives it read and for how long, and exits 0 when nothing was found.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/zip_reader.hpp"
#include "support/zip_builder.hpp"

namespace {

using kelvarin::testing::BuildZip;
using kelvarin::testing::ZipEntrySpec;

std::vector<std::string> Seeds() {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "row " + std::to_string(i * 7919 % 1000) + ";";
  return {
      BuildZip({{.name = "osqueryd.exe", .data = text}}),
      BuildZip({{.name = "a/", .data = "", .deflate = false},
                {.name = "a/osqueryd.exe", .data = text, .deflate = false},
                {.name = "b", .data = ""}}),
      BuildZip({{.name = "wide", .data = text, .zip64 = true},
                {.name = "wide-stored", .data = "zip64", .deflate = false, .zip64 = true}}),
      BuildZip({{.name = "bad-crc", .data = text, .crc = 7}}),
  };
}

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : random_(seed) {}

  std::string Mutate(std::string bytes, const std::vector<std::string>& seeds) {
    const int rounds = 1 + static_cast<int>(Below(4));
    for (int i = 0; i < rounds && !bytes.empty(); ++i) MutateOnce(bytes, seeds);
    return bytes;
  }

 private:
  std::uint64_t Below(std::uint64_t limit) {
    return limit == 0 ? 0 : std::uniform_int_distribution<std::uint64_t>(0, limit - 1)(random_);
  }

  void Put(std::string& bytes, std::size_t at, std::uint32_t value, int width) {
    for (int i = 0; i < width && at + static_cast<std::size_t>(i) < bytes.size(); ++i)
      bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
  }

  void MutateOnce(std::string& bytes, const std::vector<std::string>& seeds) {
    static constexpr std::uint32_t kBoundaries[] = {
        0, 1, 0x7f, 0x80, 0xff, 0xffff, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff, 46, 30};
    const std::size_t at = static_cast<std::size_t>(Below(bytes.size()));
    switch (Below(7)) {
      case 0:
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << Below(8)));
        break;
      case 1:
        Put(bytes, at, kBoundaries[Below(std::size(kBoundaries))], 2);
        break;
      case 2:
        Put(bytes, at, kBoundaries[Below(std::size(kBoundaries))], 4);
        break;
      case 3:
        bytes.resize(at);
        break;
      case 4:
        bytes.insert(at, static_cast<std::size_t>(1 + Below(16)), static_cast<char>(Below(256)));
        break;
      case 5:
        bytes.erase(at, static_cast<std::size_t>(1 + Below(16)));
        break;
      default: {
        const std::string& other = seeds[Below(seeds.size())];
        const std::size_t from = static_cast<std::size_t>(Below(other.size()));
        bytes.replace(at, static_cast<std::size_t>(Below(64)), other.substr(from, Below(64)));
      }
    }
  }

  std::mt19937_64 random_;
};

// Reads every entry; returns a failure whose message is not a zip error, or "" when all is well.
std::string Exercise(const std::string& bytes) {
  const kelvarin::zip::MemorySource source(bytes);
  kelvarin::Result<kelvarin::zip::Archive> archive = kelvarin::zip::Archive::Open(source);
  if (!archive.ok()) {
    return archive.error().Message().starts_with("zip: ") ? "" : archive.error().Message();
  }
  char buffer[4096];
  for (const kelvarin::zip::Entry& entry : archive->Entries()) {
    kelvarin::Result<kelvarin::zip::EntryReader> reader = archive->OpenEntry(entry);
    if (!reader.ok()) {
      if (!reader.error().Message().starts_with("zip: ")) return reader.error().Message();
      continue;
    }
    std::uint64_t total = 0;
    for (;;) {
      kelvarin::Result<std::size_t> n = reader->Read(buffer);
      if (!n.ok()) {
        if (!n.error().Message().starts_with("zip: ")) return n.error().Message();
        break;
      }
      if (*n == 0) break;
      total += *n;
      if (total > entry.uncompressed_size) return "read more than the declared size";
    }
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  std::uint64_t seed = std::random_device{}();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--seconds") seconds = std::stod(argv[i + 1]);
    if (name == "--seed") seed = std::stoull(argv[i + 1]);
  }
  const std::vector<std::string> seeds = Seeds();
  Mutator mutator(seed);
  const auto start = std::chrono::steady_clock::now();
  const auto budget = std::chrono::duration<double>(seconds);
  std::uint64_t runs = 0;
  while (std::chrono::steady_clock::now() - start < budget) {
    for (int batch = 0; batch < 100; ++batch, ++runs) {
      const std::string mutated = mutator.Mutate(seeds[runs % seeds.size()], seeds);
      if (const std::string finding = Exercise(mutated); !finding.empty()) {
        std::printf("zip_fuzz: finding after %llu archives (seed %llu): %s\n",
                    static_cast<unsigned long long>(runs), static_cast<unsigned long long>(seed),
                    finding.c_str());
        return 1;
      }
    }
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("zip_fuzz: %llu mutated archives in %.1f s (seed %llu), no finding\n",
              static_cast<unsigned long long>(runs), elapsed,
              static_cast<unsigned long long>(seed));
  return 0;
}
