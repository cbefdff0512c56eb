/*
 * Streams one download at a time into a file made by the footprint; file_ is set only between a
 * successful Open and the Finish or Discard that follows.
 */
#include "footprint/new_file_target.hpp"

namespace kelvarin::footprint {

Status NewFileTarget::Open() {
  Discard();
  Result<std::unique_ptr<WritableFile>> file = footprint_.CreateFile(path_, mode_);
  if (!file.ok()) return Wrap("create " + path_, file.error());
  file_ = std::move(*file);
  return {};
}

Status NewFileTarget::Write(std::string_view chunk) {
  if (!file_) return Error("write " + path_ + ": not open");
  return file_->Write(chunk);
}

Status NewFileTarget::Finish() {
  if (!file_) return Error("close " + path_ + ": not open");
  Status status = file_->Sync();
  // Close runs even after a failed Sync, and the earlier of the two errors is returned.
  if (Status closed = file_->Close(); status.ok()) status = closed;
  file_.reset();
  return status;
}

void NewFileTarget::Discard() {
  if (!file_) return;
  (void)file_->Close();
  file_.reset();
  (void)footprint_.RemoveFile(path_);
}

}  // namespace kelvarin::footprint
