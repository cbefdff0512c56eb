// The removal after exit from cmd.exe, which alone can wait for the agent and then remove a
// folder in one detached command line.
#include "config/child_environment.hpp"
#include "footprint/delete_after_exit.hpp"
#include "platform/look_path.hpp"

namespace kelvarin::footprint {

Result<platform::ProcessSpec> DeleteAfterExitSpec(const std::string& path, bool folder,
                                                  int delay_seconds) {
  const std::optional<std::string> shell = platform::LookPath("cmd.exe");
  if (!shell) return Error("scheduling the removal of " + path + ": cmd.exe not found");
  const std::string remove = folder ? "rmdir /s /q \"" : "del /f /q \"";
  platform::ProcessSpec spec{*shell, {}, config::ChildEnvironment()};
  // ping waits: cmd.exe has no sleep that works without a console.
  spec.raw_command_line = "cmd.exe /c ping 127.0.0.1 -n " + std::to_string(delay_seconds + 1) +
                          " >nul & " + remove + path + "\"";
  return spec;
}

}  // namespace kelvarin::footprint
