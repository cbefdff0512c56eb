// Replacing a file in one step: the copy goes to "<destination>.tmp", is flushed to disk and
// renamed over the destination, so a reader sees the old file or the new one, never a half.
#pragma once

#include <string>

#include "base/error.hpp"
#include "logging/logger.hpp"

namespace kelvarin::fileio {

// Shows a console progress bar labelled `description` while copying. Errors are the
// operating system's, unwrapped.
Status CopyFileAtomic(const std::string& source, const std::string& destination,
                      const std::string& description, const logging::Logger& logger);

}  // namespace kelvarin::fileio
