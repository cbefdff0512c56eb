/*
 * Keeps one record as a whole file: Read checks the size before loading the text, while Write and
 * Remove go through the footprint.
 */
#include "footprint/record_file.hpp"

#include "base/path.hpp"
#include "platform/os_error.hpp"

namespace kelvarin::footprint {

namespace {

constexpr std::uint32_t kRecordMode = 0600;

}  // namespace

// footprint_ is declared before path_, so it is already set when path_ is built from it.
RecordFile::RecordFile(std::shared_ptr<Footprint> footprint, std::string_view name,
                       std::uint64_t max_bytes)
    : footprint_(std::move(footprint)),
      path_(JoinPath(footprint_->Layout().home, std::string(name))),
      max_bytes_(max_bytes) {}

Result<std::optional<std::string>> RecordFile::Read() const {
  Result<std::unique_ptr<ReadableFile>> file = footprint_->Files().OpenOwn(path_);
  if (!file.ok()) {
    // No file gives an empty optional, while an empty file gives an empty string.
    if (Is(file.error(), platform::kErrNotFound)) return std::optional<std::string>();
    return file.error();
  }
  if ((*file)->Size() > max_bytes_) return Error("record is too large");
  std::string text(static_cast<std::size_t>((*file)->Size()), '\0');
  Result<std::size_t> read = (*file)->ReadAt(0, text);
  if (!read.ok()) return read.error();
  // Cuts off the zero filler when fewer bytes came back than Size announced.
  text.resize(*read);
  return std::optional<std::string>(std::move(text));
}

Status RecordFile::Write(std::string_view text) const {
  return footprint_->WriteFileAtomic(path_, text, kRecordMode);
}

Status RecordFile::Remove() const {
  const Status removed = footprint_->RemoveFile(path_);
  if (!removed.ok() && !Is(removed.error(), platform::kErrNotFound)) return removed;
  return {};
}

}  // namespace kelvarin::footprint
