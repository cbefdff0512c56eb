// The detached starts of an uninstall: the finalizer program, and the command shell that removes
// what is still in use once the process that asked has ended (through the footprint's removal
// after exit). Nothing waits for what they start. Thread-safe.
#pragma once

#include <string>

#include "base/error.hpp"
#include "footprint/footprint.hpp"
#include "platform/process.hpp"

namespace kelvarin::uninstall {

// platform::StartDetached, failing with "starting detached process <program>: <cause>".
Status StartDetached(const platform::ProcessSpec& spec);
// platform::StartDetached for a removal's shell, failing with "starting detached shell: <cause>".
Status StartDetachedShell(const platform::ProcessSpec& spec);

// Removes the folder tree `dir` about three seconds from now, when the uninstalling process has
// ended; an empty path does nothing.
Status ScheduleDirDeleteAfterExit(footprint::Footprint& footprint, const std::string& dir,
                                  const footprint::DetachedStarter& start = StartDetachedShell);
// Deletes the file `path` about two seconds from now, when the finalizer that runs from it has
// ended; an empty path does nothing.
Status SelfDelete(footprint::Footprint& footprint, const std::string& path,
                  const footprint::DetachedStarter& start = StartDetachedShell);

}  // namespace kelvarin::uninstall
