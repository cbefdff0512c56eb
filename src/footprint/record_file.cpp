#include "footprint/record_file.hpp"

#include "platform/os_error.hpp"

namespace kelvarin::footprint {

Result<std::optional<std::string>> ReadRecordFile(Footprint& footprint, const std::string& path,
                                                  std::uint64_t max_bytes) {
  Result<std::unique_ptr<ReadableFile>> file = footprint.Files().OpenOwn(path);
  if (!file.ok()) {
    if (Is(file.error(), platform::kErrNotFound)) return std::optional<std::string>();
    return file.error();
  }
  if ((*file)->Size() > max_bytes) return Error("record is too large");
  std::string text(static_cast<std::size_t>((*file)->Size()), '\0');
  Result<std::size_t> read = (*file)->ReadAt(0, text);
  if (!read.ok()) return read.error();
  text.resize(*read);
  return std::optional<std::string>(std::move(text));
}

}  // namespace kelvarin::footprint
