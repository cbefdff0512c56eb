// Shared by the POSIX platform files only.
#pragma once

#include <sys/stat.h>

#include "platform/entry.hpp"

namespace kelvarin::platform {

// What lstat or fstat said of an entry, judged as InspectEntry judges it.
EntryInfo EntryFromStat(const struct stat& info);

}  // namespace kelvarin::platform
