#include "http/download_target.hpp"

#include "platform/entry.hpp"
#include "platform/os_error.hpp"

namespace kelvarin::http {

Status FileTarget::Open() {
  Discard();
  Status removed = platform::RemoveEntry(path_);
  if (!removed.ok() && !Is(removed.error(), platform::kErrNotFound))
    return Wrap("create " + path_, removed.error());
  Result<platform::File> file = platform::File::CreateExclusive(path_, 0644);
  if (!file.ok()) return Wrap("create " + path_, file.error());
  file_.emplace(std::move(*file));
  return {};
}

Status FileTarget::Write(std::string_view chunk) {
  if (!file_) return Error("write " + path_ + ": not open");
  return file_->WriteAll(chunk);
}

Status FileTarget::Finish() {
  if (!file_) return Error("close " + path_ + ": not open");
  Status status = file_->Sync();
  if (Status closed = file_->Close(); status.ok()) status = closed;
  file_.reset();
  return status;
}

void FileTarget::Discard() {
  if (!file_) return;
  (void)file_->Close();
  file_.reset();
  (void)platform::RemoveEntry(path_);
}

}  // namespace kelvarin::http
