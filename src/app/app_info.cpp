/*
 * Turns the macros set by the build into the version record, the issuer list and the text printed
 * for --version.
 */
#include "app/app_info.hpp"

#include <string_view>
#include <utility>

#include "platform/environment.hpp"

namespace kelvarin::app {

namespace {

// Clang defines __GNUC__ too, so it is tested first; in the other order a clang build would report
// itself as gcc.
std::string CompilerVersion() {
#if defined(__clang__)
  return std::string("clang ") + __clang_version__;
#elif defined(__GNUC__)
  return std::string("gcc ") + __VERSION__;
#elif defined(_MSC_FULL_VER)
  return "msvc " + std::to_string(_MSC_FULL_VER);
#else
  return "unknown";
#endif
}

}  // namespace

AppInfo BuildAppInfo() {
  return AppInfo{KELVARIN_VERSION, KELVARIN_COMMIT, KELVARIN_BUILD_DATE, KELVARIN_BUILT_BY};
}

std::string BuildTrustedIssuers() { return KELVARIN_TRUSTED_ISSUERS; }

std::string VersionText(const AppInfo& info) {
  // Appended piece by piece: GCC 12 at -O3 warns falsely about "literal" + std::string&&.
  const std::pair<std::string_view, std::string> lines[] = {
      {"Version:    ", info.Version},
      {"Commit:     ", info.Commit},
      {"Built:      ", info.Date},
      {"Built by:   ", info.BuiltBy},
      {"Runtime:    ", CompilerVersion()},
      {"OS/Arch:    ", std::string(platform::OperatingSystemName()) + "/" +
                           std::string(platform::ArchitectureName())},
  };
  std::string text;
  // Each line, the last one included, ends in a line feed. BuildParser strips exactly one
  // character from the end for the version flag and depends on this.
  for (const auto& [label, value] : lines) {
    text += label;
    text += value;
    text += '\n';
  }
  return text;
}

}  // namespace kelvarin::app
