// A catalog whose one query makes the stand-in osquery record its process id and hang: for the
// tests that kill the agent while osquery runs and check the child does not outlive it.
#pragma once

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/path.hpp"
#include "support/identity_queries.hpp"

namespace kelvarin::testing {

inline constexpr char kHangingSQL[] = "SELECT 'hang'";

// The stand-in's fixture: the identity queries answered for `os`, the hanging one as above.
inline void WriteHangingFixture(const std::string& fixture, const std::string& pid_file,
                                const std::string& os) {
  std::ofstream(PathFromUtf8(fixture), std::ios::binary) << nlohmann::json{
      {"queries",
       {{kSystemInfoSQL, {{"rows", {{{"device_id", "d-1"}, {"device_name", "h"}}}}}},
        {kOSVersionSQL, {{"rows", {{{"name", os}, {"version", "1"}, {"platform", os}}}}}},
        {kHangingSQL, {{"pid_to", pid_file}, {"hang", true}}}}}}.dump();
}

// The backend's catalogs answer: one hourly catalog of the hanging query, allowed on `os`.
inline std::string HangingCatalogs(const std::string& os) {
  const nlohmann::json catalog = {
      {"catalog_name", "hanging"},
      {"schedule_interval_minutes", 60},
      {"queries", {{{"query", kHangingSQL}, {"query_name", "hang"}, {"allowed_os", {os}}}}}};
  return nlohmann::json{{"status", "success"}, {"data", {catalog}}}.dump();
}

}  // namespace kelvarin::testing
