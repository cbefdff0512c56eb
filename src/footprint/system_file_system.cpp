/*
 * Puts the platform's file functions behind the FileSystem interface, so callers hold abstract
 * readers and writers instead of platform handles. Opening or creating a file yields a
 * platform::File, which is moved into a small wrapper that owns it from then on. Platform errors
 * are passed on unchanged, which lets callers such as RecordFile test for a particular one.
 */
#include <utility>

#include "footprint/file_system.hpp"
#include "platform/file.hpp"

namespace kelvarin::footprint {

namespace {

class SystemWritableFile final : public WritableFile {
 public:
  explicit SystemWritableFile(platform::File file) : file_(std::move(file)) {}
  Status Write(std::string_view data) override { return file_.WriteAll(data); }
  Status Sync() override { return file_.Sync(); }
  Status Close() override { return file_.Close(); }

 private:
  platform::File file_;
};

class SystemReadableFile final : public ReadableFile {
 public:
  // The size is taken once at opening, so Size cannot fail and does not follow later changes to
  // the file.
  SystemReadableFile(platform::File file, std::uint64_t size)
      : file_(std::move(file)), size_(size) {}
  Result<std::size_t> Read(std::span<char> buffer) override { return file_.Read(buffer); }
  // The count goes back as the platform gave it, so callers must handle a short one:
  // RecordFile::Read trims its text, ZipFileSource reports a format error.
  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<char> buffer) override {
    return file_.ReadAt(offset, buffer);
  }
  std::uint64_t Size() const override { return size_; }

 private:
  platform::File file_;
  std::uint64_t size_;
};

class MachineFileSystem final : public FileSystem {
 public:
  Result<platform::EntryInfo> Inspect(const std::string& path) override {
    return platform::InspectEntry(path);
  }
  Result<std::vector<std::string>> List(const std::string& folder) override {
    return platform::ListFolder(folder);
  }
  Result<platform::DirectoryOutcome> EnsureProtectedFolder(
      const std::string& path, platform::DirectoryAccess access) override {
    return platform::EnsureProtectedDirectory(path, access);
  }
  Result<std::string> CheckProtectedFolder(const std::string& path,
                                           platform::DirectoryAccess access) override {
    return platform::CheckProtectedDirectory(path, access);
  }
  Result<std::unique_ptr<WritableFile>> CreateNew(const std::string& path,
                                                  std::uint32_t mode) override {
    Result<platform::File> file = platform::File::CreateExclusive(path, mode);
    if (!file.ok()) return file.error();
    return std::unique_ptr<WritableFile>(std::make_unique<SystemWritableFile>(std::move(*file)));
  }
  Result<std::unique_ptr<ReadableFile>> OpenOwn(const std::string& path) override {
    Result<platform::File> file =
        platform::File::OpenReadOwn(path, platform::Ownership::kOnlyAgentMayChange);
    if (!file.ok()) return file.error();
    // Asks the open file and not the path, so the size belongs to the very file that was opened
    // even if the path now leads elsewhere.
    Result<platform::EntryInfo> info = file->Inspect();
    if (!info.ok()) return info.error();
    return std::unique_ptr<ReadableFile>(
        std::make_unique<SystemReadableFile>(std::move(*file), info->size));
  }
  Status Rename(const std::string& from, const std::string& to) override {
    return platform::RenameReplacing(from, to);
  }
  Status Remove(const std::string& path) override { return platform::RemoveEntry(path); }
  Status Hide(const std::string& path) override { return platform::HideEntry(path); }
};

}  // namespace

// MachineFileSystem holds no state, so separate instances behave alike.
std::shared_ptr<FileSystem> SystemFileSystem() { return std::make_shared<MachineFileSystem>(); }

}  // namespace kelvarin::footprint
