// The removal after exit from /bin/sh, with the path as an argument the shell never parses.
#include "config/child_environment.hpp"
#include "footprint/footprint.hpp"
#include "platform/os_error.hpp"

namespace kelvarin::footprint {

Status Footprint::DeleteAfterExit(const std::string& path, int delay_seconds,
                                  const DetachedStarter& start) {
  Result<platform::EntryInfo> info = files_->Inspect(path);
  if (!info.ok()) return Is(info.error(), platform::kErrNotFound) ? Status() : info.error();
  if (info->kind == platform::EntryKind::kLink) return files_->Remove(path);
  const platform::ProcessSpec spec{
      "/bin/sh",
      {"-c", "sleep \"$1\"; rm -rf -- \"$2\"", "sh", std::to_string(delay_seconds), path},
      config::ChildEnvironment()};
  return start ? start(spec) : platform::StartDetached(spec);
}

}  // namespace kelvarin::footprint
