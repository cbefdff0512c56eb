/*
 * Carries out the agent's acts on its own folders and files as sequences of FileSystem calls.
 * Copies and texts alike run through WriteThroughTemporary: a new file is made beside the
 * destination, filled, flushed, closed and renamed. Preparing a folder protects it first, then
 * judges its entries and removes the unwelcome ones with RemoveTree. CreateFile only checks
 * protection and does not establish it, so a Prepare call has to come before the first write.
 * ExecutableSwap builds on these copies and borrows the Footprint it works with.
 */
#include "footprint/footprint.hpp"

#include <iostream>
#include <vector>

#include "base/path.hpp"
#include "base/progress_bar.hpp"
#include "platform/os_error.hpp"

namespace kelvarin::footprint {

namespace {

// Deeper than anything the agent makes; a planted tree deeper than this is refused, not walked.
constexpr int kMaxTreeDepth = 64;

std::string ParentOf(const std::string& path) {
  return PathToUtf8(PathFromUtf8(path).parent_path());
}

// A read of zero bytes marks the end of the source. With this buffer, 200,000 bytes take at least
// four reads and then the empty one. The target is neither flushed nor closed here;
// WriteThroughTemporary does both.
Status CopyContents(ReadableFile& source, WritableFile& target, ProgressBar& progress) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    Result<std::size_t> n = source.Read(buffer);
    if (!n.ok()) return n.error();
    if (*n == 0) return {};
    if (Status written = target.Write(std::string_view(buffer.data(), *n)); !written.ok())
      return written;
    (void)progress.Add(*n);  // the display is best effort
  }
}

// Removes what a failed act created; a failure to do so is logged, the act's own error wins.
void RemoveLeftover(FileSystem& files, const std::string& path, const logging::Logger& logger) {
  Status removed = files.Remove(path);
  // An entry that is already gone is the wanted outcome, so it is not logged.
  if (!removed.ok() && !Is(removed.error(), platform::kErrNotFound))
    logger.Error().Err(removed.error()).Msg("failed to clean up temp file");
}

}  // namespace

Footprint::Footprint(service::InstallLayout layout, std::shared_ptr<FileSystem> files,
                     logging::LoggerPtr logger, std::ostream* progress)
    : layout_(std::move(layout)),
      files_(std::move(files)),
      logger_(std::move(logger)),
      progress_(progress != nullptr ? progress : &std::cerr) {}

std::string Footprint::CacheDir() const { return JoinPath(layout_.home, "cache"); }

Status Footprint::PrepareFolder(const std::string& path, platform::DirectoryAccess access) {
  Result<platform::DirectoryOutcome> outcome = files_->EnsureProtectedFolder(path, access);
  if (!outcome.ok()) return Wrap("preparing the folder " + path, outcome.error());
  if (outcome->created) return {};
  // A reset reason means an existing folder had to be put right, which condemns every entry in it
  // whatever the entry's own state.
  const bool was_open = !outcome->reset_reason.empty();
  if (was_open) {
    logger_->Warn()
        .Str("dir", path)
        .Str("reason", outcome->reset_reason)
        .Msg("Reset the owner and permissions of an agent folder; emptying it");
  }
  // Listed only after the folder is protected: an earlier listing could miss an entry that others
  // added in between.
  Result<std::vector<std::string>> names = files_->List(path);
  if (!names.ok()) return Wrap("preparing the folder " + path, names.error());
  for (const std::string& name : *names) {
    const std::string entry = JoinPath(path, name);
    Result<platform::EntryInfo> info = files_->Inspect(entry);
    if (!info.ok()) {
      // The entry vanished between the listing and this look, so there is nothing left to judge.
      if (Is(info.error(), platform::kErrNotFound)) continue;
      return Wrap("preparing the folder " + path, info.error());
    }
    // Anything in a folder others could write to may have been put there by them.
    const std::string why = was_open ? "the folder was open to other users" : info->Untrusted();
    if (why.empty()) continue;
    logger_->Warn()
        .Str("path", entry)
        .Str("reason", why)
        .Msg("Removing an entry the agent did not make from its folder");
    if (Status removed = RemoveTree(entry); !removed.ok()) {
      return Wrap("preparing the folder " + path + ": " + entry + " (" + why + ") stays",
                  removed.error());
    }
  }
  return {};
}

// The home goes first, so that bin is judged as one of its entries: a bin open to others is
// removed there, and the second call then makes it afresh.
Status Footprint::PrepareInstallFolders() {
  if (Status home = PrepareFolder(layout_.home, platform::DirectoryAccess::kUsersReadExecute);
      !home.ok())
    return home;
  return PrepareFolder(layout_.bin, platform::DirectoryAccess::kUsersReadExecute);
}

// Prepares the home itself instead of relying on PrepareInstallFolders, so the two can be called
// in either order.
Status Footprint::PrepareCache() {
  if (Status home = PrepareFolder(layout_.home, platform::DirectoryAccess::kUsersReadExecute);
      !home.ok())
    return home;
  return PrepareFolder(CacheDir(), platform::DirectoryAccess::kAdministratorsOnly);
}

Status Footprint::RequireProtectedFolderOf(const std::string& path) {
  const std::string folder = ParentOf(path);
  // The weaker of the two protections is enough: others may not write there.
  Result<std::string> gap =
      files_->CheckProtectedFolder(folder, platform::DirectoryAccess::kUsersReadExecute);
  if (!gap.ok()) return gap.error();
  if (gap->empty()) return {};
  return Error("refusing to write " + path + ": its folder is not protected: " + *gap,
               platform::kErrUntrusted);
}

Result<std::unique_ptr<WritableFile>> Footprint::CreateFile(const std::string& path,
                                                            std::uint32_t mode) {
  if (Status folder = RequireProtectedFolderOf(path); !folder.ok()) return folder.error();
  // CreateNew fails on anything already at the path, so the name is freed first. Whoever still
  // holds the old entry open keeps the old file and does not reach the new one.
  Status leftover = files_->Remove(path);
  if (!leftover.ok() && !Is(leftover.error(), platform::kErrNotFound)) return leftover.error();
  return files_->CreateNew(path, mode);
}

Status Footprint::CopyFileAtomic(const std::string& source, const std::string& destination,
                                 const std::string& label) {
  // Opened before anything at the destination is touched: a source that is refused leaves no
  // temporary behind.
  Result<std::unique_ptr<ReadableFile>> input = files_->OpenOwn(source);
  if (!input.ok()) return input.error();
  return Place(**input, destination, label);
}

Status Footprint::Place(ReadableFile& source, const std::string& destination,
                        const std::string& label) {
  return WriteThroughTemporary(destination, kExecutableMode, [&](WritableFile& output) {
    ProgressBar progress(source.Size(), label, *progress_,
                         [] { return std::chrono::steady_clock::now(); });
    Status copied = CopyContents(source, output, progress);
    // Finished only after a complete copy; the display's own result is dropped, as it must not
    // fail the copy.
    if (copied.ok()) (void)progress.Finish();
    return copied;
  });
}

Status Footprint::WriteFileAtomic(const std::string& destination, std::string_view text,
                                  std::uint32_t mode) {
  return WriteThroughTemporary(destination, mode,
                               [text](WritableFile& output) { return output.Write(text); });
}

Status Footprint::WriteThroughTemporary(const std::string& destination, std::uint32_t mode,
                                        const std::function<Status(WritableFile&)>& fill) {
  // In the destination's own folder, so the protection check covers both names and the rename does
  // not cross folders.
  const std::string temporary = destination + ".tmp";
  Result<std::unique_ptr<WritableFile>> output = CreateFile(temporary, mode);
  if (!output.ok()) return output.error();
  Status status = fill(**output);
  if (status.ok()) status = (*output)->Sync();
  // Closed even after a failure, so the file is let go before it is removed. The first error wins:
  // a close error is reported only when filling and flushing succeeded.
  if (Status closed = (*output)->Close(); status.ok()) status = closed;
  if (status.ok()) status = files_->Rename(temporary, destination);
  if (!status.ok()) RemoveLeftover(*files_, temporary, *logger_);
  return status;
}

Status Footprint::RemoveFile(const std::string& path) { return files_->Remove(path); }

Status Footprint::RemoveTree(const std::string& path) { return RemoveTreeAt(path, 0); }

Status Footprint::RemoveTreeAt(const std::string& path, int depth) {
  Result<platform::EntryInfo> info = files_->Inspect(path);
  if (!info.ok()) return Is(info.error(), platform::kErrNotFound) ? Status() : info.error();
  // Inspect describes the entry itself, so a link is not a folder here: its target is not listed
  // and only the link is removed.
  if (info->kind == platform::EntryKind::kFolder) {
    // The starting path has depth 0, so folders at depths 0 to 63 are walked and one at depth 64
    // is refused, while a file at depth 64 still goes. Whatever was removed before the refusal
    // stays removed.
    if (depth >= kMaxTreeDepth)
      return Error("remove " + path + ": more than " + std::to_string(kMaxTreeDepth) +
                   " folders deep");
    Result<std::vector<std::string>> names = files_->List(path);
    if (!names.ok()) return names.error();
    for (const std::string& name : *names) {
      if (Status removed = RemoveTreeAt(JoinPath(path, name), depth + 1); !removed.ok())
        return removed;
    }
  }
  // Comes after the children because only an empty folder can be removed.
  Status removed = files_->Remove(path);
  if (!removed.ok() && Is(removed.error(), platform::kErrNotFound)) return {};
  return removed;
}

Result<ExecutableSwap> ExecutableSwap::Begin(Footprint& footprint, std::string target,
                                             std::string backup, const std::string& label) {
  // A copy and not a move, so the target stays in place while the backup is made and is unchanged
  // if that fails.
  if (Status saved = footprint.CopyFileAtomic(target, backup, label); !saved.ok())
    return saved.error();
  // The swap keeps a pointer to `footprint`, which must outlive it.
  return ExecutableSwap(footprint, std::move(target), std::move(backup));
}

Status ExecutableSwap::Install(const std::string& source, const std::string& label) {
  return footprint_->CopyFileAtomic(source, target_, label);
}

// The rename uses up the backup, so this works once per swap and leaves nothing for Commit to
// remove.
Status ExecutableSwap::RollBack() { return footprint_->Files().Rename(backup_, target_); }

void ExecutableSwap::Commit() { (void)footprint_->RemoveFile(backup_); }

std::shared_ptr<Footprint> SystemFootprint(std::string_view app_name, logging::LoggerPtr logger) {
  return std::make_shared<Footprint>(service::CurrentLayout(app_name), SystemFileSystem(),
                                     std::move(logger));
}

}  // namespace kelvarin::footprint
