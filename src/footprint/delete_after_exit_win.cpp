// The removal after exit from cmd.exe, which alone can wait for the agent and then remove a
// folder in one detached command line.
#include <algorithm>

#include "config/child_environment.hpp"
#include "footprint/footprint.hpp"
#include "platform/look_path.hpp"
#include "platform/os_error.hpp"

namespace kelvarin::footprint {

namespace {

// Characters cmd.exe would act on even inside double quotes, or that would end them.
bool ShellSafe(const std::string& path) {
  return std::none_of(path.begin(), path.end(), [](char c) {
    return c == '"' || c == '%' || static_cast<unsigned char>(c) < 0x20;
  });
}

}  // namespace

Status Footprint::DeleteAfterExit(const std::string& path, int delay_seconds,
                                  const DetachedStarter& start) {
  if (!ShellSafe(path)) {
    return Error("refusing to schedule the removal of " + path +
                 ": the command shell would read part of it as a command");
  }
  Result<platform::EntryInfo> info = files_->Inspect(path);
  if (!info.ok()) return Is(info.error(), platform::kErrNotFound) ? Status() : info.error();
  if (info->kind == platform::EntryKind::kLink) return files_->Remove(path);
  const std::optional<std::string> shell = platform::LookPath("cmd.exe");
  if (!shell) return Error("scheduling the removal of " + path + ": cmd.exe not found");
  const std::string remove =
      info->kind == platform::EntryKind::kFolder ? "rmdir /s /q \"" : "del /f /q \"";
  platform::ProcessSpec spec{*shell, {}, config::ChildEnvironment()};
  // ping waits: cmd.exe has no sleep that works without a console.
  spec.raw_command_line = "cmd.exe /c ping 127.0.0.1 -n " + std::to_string(delay_seconds + 1) +
                          " >nul & " + remove + path + "\"";
  return start ? start(spec) : platform::StartDetached(spec);
}

}  // namespace kelvarin::footprint
