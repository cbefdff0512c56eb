// Shell completion scripts written from the command line's surface (DescribeCommandLine), so
// that a command or flag exists in the completion exactly when the parser offers it. Pure
// functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/command_table.hpp"
#include "base/error.hpp"

namespace kelvarin::app {

// The script for `shell` ("bash" or "powershell"), completing every name in `programs`.
Result<std::string> CompletionScript(std::string_view shell, const CommandLineSurface& surface,
                                     const std::vector<std::string>& programs);

std::string BashCompletion(const CommandLineSurface& surface,
                           const std::vector<std::string>& programs);
std::string PowerShellCompletion(const CommandLineSurface& surface,
                                 const std::vector<std::string>& programs);

// The `completion` command: the script for the shell it names, on the State's output, for the
// program name and the installed executable's name.
Status CompletionCommand(const Context& ctx, State& state, const Invocation& invocation);

}  // namespace kelvarin::app
