/*
 * Copies the agent's executable into the finalizer folder and starts that copy as a separate
 * process. SpawnFinalizer leads the way: it derives the copy's path from the layout and its own
 * process id, reads the source, prepares the folder, writes the copy, and starts it only when all
 * of that succeeded. SpawnFromOwnOrSystemBinary sits above it and chooses which executable to
 * copy, through a callback.
 */
#include "uninstall/spawn.hpp"

#include <memory>

#include "base/byte_source.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"

namespace kelvarin::uninstall {

namespace {

constexpr std::string_view kWindowsExecutableSuffix = ".exe";

// The whole executable (a few megabytes), read before anything is written.
Result<std::string> ReadSource(footprint::Footprint& footprint, const std::string& source) {
  // A source that OpenOwn refuses ends the spawn before the finalizer folder is prepared.
  Result<std::unique_ptr<footprint::ReadableFile>> input = footprint.Files().OpenOwn(source);
  if (!input.ok()) return input.error();
  return ReadAllOf(**input);
}

Status WriteCopy(footprint::Footprint& footprint, std::string_view bytes,
                 const std::string& destination) {
  Result<std::unique_ptr<footprint::WritableFile>> target =
      footprint.CreateFile(destination, footprint::kExecutableMode);
  // Returning here skips the cleanup below, so a path that could not be created anew is not
  // deleted either.
  if (!target.ok()) return target.error();
  Status written = (*target)->Write(bytes);
  if (written.ok()) written = (*target)->Sync();
  // Close runs even after a failed write or sync, and its error counts only if nothing failed
  // before. If Write reports "disk full", that stays the result; if Write and Sync succeed, a
  // failing Close makes the whole copy a failure and the file is removed.
  if (Status closed = (*target)->Close(); written.ok()) written = closed;
  // A partial copy must never be started later by mistake.
  if (!written.ok()) (void)footprint.RemoveFile(destination);
  return written;
}

// The copy is a new file in a folder only the agent can write: nothing planted there beforehand
// is ever started in its place.
Status CopyExecutable(footprint::Footprint& footprint, const std::string& source,
                      const std::string& destination) {
  const Result<std::string> bytes = ReadSource(footprint, source);
  if (!bytes.ok()) return Wrap("read source binary", bytes.error());
  // The folder must be prepared before the copy is created in it, or the copy would lie in a
  // folder whose protection has not been settled.
  if (Status prepared = footprint.PrepareFolder(FinalizerFolder(footprint.Layout()),
                                                platform::DirectoryAccess::kAdministratorsOnly);
      !prepared.ok()) {
    return Wrap("write finalizer binary", prepared.error());
  }
  if (Status written = WriteCopy(footprint, *bytes, destination); !written.ok())
    return Wrap("write finalizer binary", written.error());
  return {};
}

}  // namespace

platform::EnvironmentMap FinalizerEnvironment(platform::EnvironmentMap base,
                                              const std::string& token,
                                              const std::string& api_base_url,
                                              const std::string& command_result_uri) {
  // Assigning rather than inserting matters: a plain insert would keep a stale TOKEN already
  // present in base.
  base.insert_or_assign("TOKEN", token);
  base.insert_or_assign("KELVARIN_API_BASE_URL", api_base_url);
  base.insert_or_assign("COMMAND_RESULT_URI", command_result_uri);
  return base;
}

std::string FinalizerFolder(const service::InstallLayout& layout) {
  return JoinPath(layout.home, "finalizer");
}

std::string FinalizerCopyPath(const service::InstallLayout& layout, const std::string& source,
                              unsigned long process_id) {
  // Matches the suffix in any ASCII case but writes it in lower case: a source "Agent.EXE" and
  // process id 42 give "kvc-finalizer-42.exe", while "agent" gives "kvc-finalizer-42".
  const std::string suffix = strings::EndsWithIgnoringAsciiCase(source, kWindowsExecutableSuffix)
                                 ? std::string(kWindowsExecutableSuffix)
                                 : std::string();
  return JoinPath(FinalizerFolder(layout), "kvc-finalizer-" + std::to_string(process_id) + suffix);
}

platform::ProcessSpec FinalizerSpec(const std::string& copy, const FinalizerLaunch& launch) {
  platform::ProcessSpec spec(
      copy,
      {"uninstall-finalize", "--command-id", launch.command_id, "--agent-id", launch.agent_id},
      launch.environment);
  spec.breakaway = true;  // it outlives the service, whose process it stops
  return spec;
}

Status SpawnFinalizer(footprint::Footprint& footprint, const std::string& source,
                      const FinalizerLaunch& launch, const footprint::DetachedStarter& start) {
  const std::string copy =
      FinalizerCopyPath(footprint.Layout(), source, platform::CurrentProcessId());
  if (Status copied = CopyExecutable(footprint, source, copy); !copied.ok()) return copied;
  // An empty starter passed explicitly falls back to StartDetached, just as the default argument
  // does.
  return (start ? start : StartDetached)(FinalizerSpec(copy, launch));
}

Status SpawnFromOwnOrSystemBinary(const Result<std::string>& own_path,
                                  const std::string& system_binary, const SpawnFrom& spawn) {
  // Must come first, because the lines below read the path out of own_path.
  if (!own_path.ok()) return spawn(system_binary);
  Status spawned = spawn(*own_path);
  // When both paths are equal the first error is returned, since a second try would repeat the
  // same attempt. Otherwise the second attempt's status replaces the first, whose error is
  // dropped.
  if (spawned.ok() || *own_path == system_binary) return spawned;
  return spawn(system_binary);
}

}  // namespace kelvarin::uninstall
