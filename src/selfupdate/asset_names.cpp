/*
 * Decides from a name alone whether a download is the build for one platform and whether an
 * archive entry is its executable. Asset names are matched from the end: an extension from the
 * table is cut off, and what is left must end with the platform. Entry names are matched whole
 * instead: the spellings allowed after the base name are generated and compared one by one. Only
 * asset names are lowered first, so entry names stay case-sensitive.
 */
#include "selfupdate/asset_names.hpp"

#include <array>
#include <utility>

#include "base/strings.hpp"

namespace kelvarin::selfupdate {

namespace {

struct Extension {
  std::string_view text;
  AssetFormat format;
};

// Every extension is tried on its own, so ".tar.gz" and ".gz" never hide each other.
constexpr std::array<Extension, 9> kExtensions = {{
    {".zip", AssetFormat::kZip},
    {".tar.gz", AssetFormat::kTarGzip},
    {".tgz", AssetFormat::kTarGzip},
    {".gzip", AssetFormat::kGzip},
    {".gz", AssetFormat::kGzip},
    {".tar.xz", AssetFormat::kUnsupported},
    {".xz", AssetFormat::kUnsupported},
    {".bz2", AssetFormat::kUnsupported},
    {"", AssetFormat::kExecutable},
}};

constexpr std::array<std::string_view, 2> kSeparators = {"_", "-"};

// Whether `stem` ends with os, a separator and arch, after an optional ".exe".
bool EndsWithPlatform(std::string_view stem, std::string_view os, std::string_view arch) {
  // The empty suffix comes second and fits any stem, so a name without ".exe" still gets its turn.
  for (const std::string_view exe : {std::string_view(".exe"), std::string_view()}) {
    if (!stem.ends_with(exe)) continue;
    const std::string_view rest = stem.substr(0, stem.size() - exe.size());
    for (const std::string_view separator : kSeparators) {
      const std::string platform = std::string(os) + std::string(separator) + std::string(arch);
      if (rest.ends_with(platform)) return true;
    }
  }
  return false;
}

// "", then "_1.4.0", "-1.4.0", "_v1.4.0", "-v1.4.0".
std::vector<std::string> VersionParts(std::string_view version) {
  std::vector<std::string> parts = {""};
  for (const std::string_view separator : kSeparators) {
    for (const std::string_view v : {std::string_view(), std::string_view("v")}) {
      parts.push_back(std::string(separator) + std::string(v) + std::string(version));
    }
  }
  return parts;
}

// "", then "_windows_amd64", "_windows-amd64", "-windows_amd64", "-windows-amd64".
std::vector<std::string> PlatformParts(std::string_view os, std::string_view arch) {
  std::vector<std::string> parts = {""};
  for (const std::string_view first : kSeparators) {
    for (const std::string_view second : kSeparators) {
      parts.push_back(std::string(first) + std::string(os) + std::string(second) +
                      std::string(arch));
    }
  }
  return parts;
}

}  // namespace

// `os` and `arch` must come in lower case, because only `name` is lowered.
// "c_windows_amd64.exe.gz" fits ".gz", leaves "c_windows_amd64.exe" and returns kGzip. The empty
// extension fits any name: "c_windows_amd64.msi" gets that far and then fails on the platform.
std::optional<PlatformAsset> MatchPlatformAsset(std::string_view name, std::string_view os,
                                                std::string_view arch) {
  const std::string lower = strings::ToLowerAscii(name);
  for (const Extension& extension : kExtensions) {
    if (!std::string_view(lower).ends_with(extension.text)) continue;
    const std::string_view stem =
        std::string_view(lower).substr(0, lower.size() - extension.text.size());
    if (EndsWithPlatform(stem, os, arch))
      return PlatformAsset{extension.format, std::string(extension.text)};
  }
  return std::nullopt;
}

std::vector<std::string> ArchitectureNames(std::string_view arch) {
  if (arch == "amd64") return {"amd64", "x86_64"};
  return {std::string(arch)};
}

bool IsExecutableEntry(std::string_view entry_name, const ExecutableNaming& naming) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept. A
  // trailing slash leaves an empty name.
  const std::string_view file = entry_name.substr(entry_name.rfind('/') + 1);
  if (!file.starts_with(naming.base)) return false;
  const std::string_view rest = file.substr(naming.base.size());
  for (const std::string& version : VersionParts(naming.version)) {
    for (const std::string& platform : PlatformParts(naming.os, naming.arch)) {
      for (const std::string_view exe : {std::string_view(), std::string_view(".exe")}) {
        // Equality, not a prefix test, is what turns down "-helper.exe" and ".exe.bak". With 5
        // version parts, 5 platform parts and 2 endings, at most 50 spellings are compared.
        if (rest == version + platform + std::string(exe)) return true;
      }
    }
  }
  return false;
}

}  // namespace kelvarin::selfupdate
