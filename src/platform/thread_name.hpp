// Names the calling thread, so debuggers, crash dumps and process listings (top -H, Process
// Explorer) tell the agent's threads apart. Linux keeps at most 15 bytes of a name (longer names
// are cut, never inside a UTF-8 character); Windows keeps it whole. Best effort: where the system
// cannot name threads they stay unnamed. Thread-safe.
#pragma once

#include <string_view>

namespace kelvarin::platform {

void NameCurrentThread(std::string_view name);

}  // namespace kelvarin::platform
