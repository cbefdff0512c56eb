// The queries the agent asks osquery to identify the device, as the tests script them.
#pragma once

namespace kelvarin::testing {

inline constexpr char kSystemInfoSQL[] =
    "SELECT uuid AS device_id, hostname AS device_name FROM system_info";
inline constexpr char kOSVersionSQL[] = "SELECT name, version, platform FROM os_version";

}  // namespace kelvarin::testing
