// How a copy of the stand-in osquery carries its own version: the marker and the version line
// appended to the end of the executable (both PE and ELF files run with bytes after their image).
#pragma once

namespace kelvarin::testing {

inline constexpr char kStandInVersionMarker[] = "\n#kelvarin-stand-in-version:";

}  // namespace kelvarin::testing
