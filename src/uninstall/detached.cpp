/*
 * Wraps platform::StartDetached so that a failure names what did not start, and hands the later
 * removal of a path to the footprint, with StartDetachedShell as the way to start the removing
 * shell unless the caller supplies another.
 */
#include "uninstall/detached.hpp"

namespace kelvarin::uninstall {

namespace {

// The delays leave time for the process that asked to end and release its files.
constexpr int kDirDeleteDelaySeconds = 3;
constexpr int kSelfDeleteDelaySeconds = 2;

Status RemoveLater(footprint::Footprint& footprint, const std::string& path, int delay_seconds,
                   const footprint::DetachedStarter& start) {
  if (path.empty()) return {};
  // The header's default covers only an omitted argument; the finalizer passes its own starter on
  // even when that is empty, and the shell start then takes its place here.
  return footprint.DeleteAfterExit(path, delay_seconds, start ? start : StartDetachedShell);
}

}  // namespace

Status StartDetached(const platform::ProcessSpec& spec) {
  Status started = platform::StartDetached(spec);
  if (!started.ok()) return Wrap("starting detached process " + spec.program, started.error());
  return started;
}

Status StartDetachedShell(const platform::ProcessSpec& spec) {
  Status started = platform::StartDetached(spec);
  if (!started.ok()) return Wrap("starting detached shell", started.error());
  return started;
}

Status ScheduleDirDeleteAfterExit(footprint::Footprint& footprint, const std::string& dir,
                                  const footprint::DetachedStarter& start) {
  return RemoveLater(footprint, dir, kDirDeleteDelaySeconds, start);
}

Status SelfDelete(footprint::Footprint& footprint, const std::string& path,
                  const footprint::DetachedStarter& start) {
  return RemoveLater(footprint, path, kSelfDeleteDelaySeconds, start);
}

}  // namespace kelvarin::uninstall
