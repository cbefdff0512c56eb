// The removal after exit: which paths may be handed to the command shell that does it, and how
// that shell is started on this platform (delete_after_exit_win.cpp / _posix.cpp). Pure
// functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/process.hpp"

namespace kelvarin::footprint {

// The first character of `path` that cmd.exe would act on even inside double quotes, or that
// would end them: '"', '%', '!', '^', '&', '|', '<', '>' and the control characters. Refused on
// every platform, so that a path is accepted or refused alike by both builds.
std::optional<char> ShellUnsafeCharacter(std::string_view path);

// The detached shell that waits `delay_seconds` and then removes `path`, a folder tree when
// `folder` is set and one file otherwise. The path is one the caller has found shell-safe.
Result<platform::ProcessSpec> DeleteAfterExitSpec(const std::string& path, bool folder,
                                                  int delay_seconds);

}  // namespace kelvarin::footprint
