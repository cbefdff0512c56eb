/*
 * Replaces an executable by renames within its own folder, so the target is never written in
 * place. The replaced file keeps a sibling name until the new one is in, which makes the swap
 * reversible up to that point. After it, leftovers are only logged and no longer change the
 * result. Whether a removal or hiding failed is judged by whether the name is still there.
 */
#include "selfupdate/sibling_swap.hpp"

#include "base/path.hpp"
#include "platform/os_error.hpp"

namespace kelvarin::selfupdate {

namespace {

// For "/data/bin/app" and ".new" this gives "/data/bin/.app.new"; staying in the same folder lets
// a plain rename do the swap.
std::string Sibling(const std::string& target, std::string_view suffix) {
  const std::filesystem::path path = PathFromUtf8(target);
  return PathToUtf8(path.parent_path() /
                    PathFromUtf8("." + PathToUtf8(path.filename()) + std::string(suffix)));
}

// Only a clear "not found" counts as gone; any other failure to look counts as still there.
bool StillThere(footprint::FileSystem& files, const std::string& path) {
  Result<platform::EntryInfo> info = files.Inspect(path);
  return info.ok() || !Is(info.error(), platform::kErrNotFound);
}

// A removal that failed may still have taken the name away (Windows moves a file in use aside
// first): only a name that is still there counts as a failure.
Status RemoveName(footprint::FileSystem& files, const std::string& path) {
  Status removed = files.Remove(path);
  if (removed.ok() || !StillThere(files, path)) return {};
  return removed;
}

void HideLeftover(footprint::FileSystem& files, const std::string& old,
                  const logging::Logger& logger) {
  Status hidden = files.Hide(old);
  if (hidden.ok() || !StillThere(files, old)) return;
  logger.Warn().Err(hidden.error()).Str("path", old).Msg("could not hide the replaced executable");
}

}  // namespace

SiblingPaths SiblingPaths::Of(const std::string& target) {
  return SiblingPaths{target, Sibling(target, ".new"), Sibling(target, ".old"),
                      Sibling(target, ".download")};
}

Status SwapIntoPlace(footprint::Footprint& footprint, const SiblingPaths& paths) {
  footprint::FileSystem& files = footprint.Files();
  const logging::Logger& logger = *footprint.Logger();
  // The ".old" name has to be free before the target moves to it; a failure here leaves target and
  // new file as they were.
  if (Status cleared = RemoveName(files, paths.old); !cleared.ok())
    return Wrap("remove the earlier " + paths.old, cleared.error());
  // From here until the next rename succeeds, no file bears the target's name.
  if (Status aside = files.Rename(paths.target, paths.old); !aside.ok())
    return Wrap("move " + paths.target + " aside", aside.error());
  if (Status placed = files.Rename(paths.fresh, paths.target); !placed.ok()) {
    // The caller gets the error of the failed placement either way; a failed move back is only
    // logged.
    if (Status back = files.Rename(paths.old, paths.target); !back.ok()) {
      logger.Error()
          .Err(back.error())
          .Str("path", paths.target)
          .Str("old", paths.old)
          .Msg("could not move the replaced executable back");
    }
    return Wrap("move the new executable to " + paths.target, placed.error());
  }
  // The new executable is already in place, so a failure from here on must not fail the swap.
  if (Status removed = RemoveName(files, paths.old); !removed.ok()) {
    logger.Debug()
        .Err(removed.error())
        .Str("path", paths.old)
        .Msg("the replaced executable stays, hidden, until it can be removed");
    HideLeftover(files, paths.old, logger);
  }
  return {};
}

}  // namespace kelvarin::selfupdate
