// One of the agent's open files as the source of a zip archive, so the bytes read are those of
// the file that was checked. The file must outlive the source; one thread at a time.
#pragma once

#include "base/zip_reader.hpp"
#include "footprint/file_system.hpp"

namespace kelvarin::footprint {

class ZipFileSource final : public zip::Source {
 public:
  explicit ZipFileSource(ReadableFile& file) : file_(&file) {}
  std::uint64_t Size() const override { return file_->Size(); }
  Status ReadAt(std::uint64_t offset, std::span<char> buffer) const override {
    Result<std::size_t> n = file_->ReadAt(offset, buffer);
    if (!n.ok()) return n.error();
    if (*n != buffer.size()) return Error(zip::kErrZipFormat);
    return {};
  }

 private:
  ReadableFile* file_;
};

}  // namespace kelvarin::footprint
