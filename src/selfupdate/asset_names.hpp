// The names releases are published under: which asset is the build of a platform (and in which
// form it comes), and which entry of an archive is the executable. Pure functions, thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::selfupdate {

enum class AssetFormat {
  kExecutable,  // no archive extension: the asset is the executable
  kZip,
  kTarGzip,      // .tar.gz, .tgz
  kGzip,         // .gz, .gzip: the executable, compressed
  kUnsupported,  // .tar.xz, .xz, .bz2: named as a build, but not readable here
};

struct PlatformAsset {
  AssetFormat format = AssetFormat::kExecutable;
  std::string extension;  // as matched, lower case: ".tar.gz", "" for a bare executable
};

// The form of the build of os/arch that `name` names, compared in lower case: it ends with the
// os, "_" or "-", the arch, optionally ".exe", then optionally one archive extension. Nothing
// when `name` names no such build.
std::optional<PlatformAsset> MatchPlatformAsset(std::string_view name, std::string_view os,
                                                std::string_view arch);

// The names an architecture is published under, in the order they are tried: "amd64" first,
// then "x86_64".
std::vector<std::string> ArchitectureNames(std::string_view arch);

// What an executable inside a release archive may be called.
struct ExecutableNaming {
  std::string base;  // the installed executable's file name without ".exe"
  std::string version;
  std::string os;
  std::string arch;
};

// The base name, then optionally "_" or "-" and the version (optionally with a "v"), then
// optionally "_" or "-", the os, "_" or "-" and the arch, then optionally ".exe". Only the last
// element of the entry's path counts.
bool IsExecutableEntry(std::string_view entry_name, const ExecutableNaming& naming);

}  // namespace kelvarin::selfupdate
