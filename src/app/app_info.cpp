#include "app/app_info.hpp"

#include "platform/environment.hpp"

namespace kelvarin::app {

namespace {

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
  std::string text;
  text += "Version:    " + info.Version + "\n";
  text += "Commit:     " + info.Commit + "\n";
  text += "Built:      " + info.Date + "\n";
  text += "Built by:   " + info.BuiltBy + "\n";
  text += "Runtime:    " + CompilerVersion() + "\n";
  text += "OS/Arch:    " + std::string(platform::OperatingSystemName()) + "/" +
          std::string(platform::ArchitectureName()) + "\n";
  return text;
}

}  // namespace kelvarin::app
