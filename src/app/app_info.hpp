// The build record of the running executable, filled once at start and shared read-only.
#pragma once

#include <string>

namespace kelvarin::app {

struct AppInfo {
  std::string Version;
  std::string Commit;
  std::string Date;
  std::string BuiltBy;
};

// The values baked in by the build.
AppInfo BuildAppInfo();
// The comma-separated trusted-issuer list baked in by the build (empty keeps the defaults).
std::string BuildTrustedIssuers();

// The six lines printed by --version, each ending in a line feed.
std::string VersionText(const AppInfo& info);

}  // namespace kelvarin::app
