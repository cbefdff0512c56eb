/*
 * Schedules a path for removal by a detached shell that outlives this process. DeleteAfterExit
 * first refuses paths the shell could misread, then inspects the entry to choose between doing
 * nothing, removing it directly and building the platform's shell command.
 */
#include "footprint/delete_after_exit.hpp"

#include <algorithm>
#include <cstdio>

#include "footprint/footprint.hpp"
#include "platform/os_error.hpp"

namespace kelvarin::footprint {

namespace {

constexpr std::string_view kShellSpecialCharacters = "\"%!^&|<>";

bool IsShellUnsafe(char c) {
  // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and would
  // count as control characters.
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7f ||
         kShellSpecialCharacters.find(c) != std::string_view::npos;
}

std::string Shown(char c) {
  if (kShellSpecialCharacters.find(c) != std::string_view::npos) return std::string("'") + c + "'";
  char code[8];
  std::snprintf(code, sizeof code, "0x%02x", static_cast<unsigned char>(c));
  return std::string("the control character ") + code;
}

}  // namespace

std::optional<char> ShellUnsafeCharacter(std::string_view path) {
  const auto found = std::find_if(path.begin(), path.end(), IsShellUnsafe);
  if (found == path.end()) return std::nullopt;
  return *found;
}

Status Footprint::DeleteAfterExit(const std::string& path, int delay_seconds,
                                  const DetachedStarter& start) {
  if (const std::optional<char> unsafe = ShellUnsafeCharacter(path)) {
    return Error("refusing to schedule the removal of " + path + ": it holds " + Shown(*unsafe) +
                 ", which the command shell would read as part of a command");
  }
  Result<platform::EntryInfo> info = files_->Inspect(path);
  // A path that is already gone counts as success.
  if (!info.ok()) return Is(info.error(), platform::kErrNotFound) ? Status() : info.error();
  // A link is removed at once and never reaches the shell, so its target is not mistaken for the
  // thing to delete.
  if (info->kind == platform::EntryKind::kLink) return files_->Remove(path);
  Result<platform::ProcessSpec> spec =
      DeleteAfterExitSpec(path, info->kind == platform::EntryKind::kFolder, delay_seconds);
  if (!spec.ok()) return spec.error();
  return start ? start(*spec) : platform::StartDetached(*spec);
}

}  // namespace kelvarin::footprint
