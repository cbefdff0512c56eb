#include "http/file_body.hpp"

#include <algorithm>

#include "platform/file.hpp"

namespace kelvarin::http {

namespace {

// Only what the agent wrote is ever sent: never a file through a link, nor one someone else made.
Result<platform::File> OpenOwn(const std::string& path) {
  return platform::File::OpenReadOwn(path, platform::Ownership::kMadeByAgent);
}

// The first `size` bytes of an open file.
class FileReader final : public ByteSource {
 public:
  FileReader(platform::File file, std::uint64_t size) : file_(std::move(file)), left_(size) {}

  Result<std::size_t> Read(std::span<char> buffer) override {
    if (left_ == 0) return std::size_t{0};
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left_));
    Result<std::size_t> n = file_.Read(buffer.first(wanted));
    if (!n.ok()) return n.error();
    if (*n == 0) {
      return Error("read " + file_.path() + ": the file ended " + std::to_string(left_) +
                   " bytes early");
    }
    left_ -= *n;
    return *n;
  }

 private:
  platform::File file_;
  std::uint64_t left_;
};

class FileBodySource final : public BodySource {
 public:
  FileBodySource(std::string path, std::uint64_t size) : path_(std::move(path)), size_(size) {}

  std::uint64_t Size() const override { return size_; }
  Result<std::unique_ptr<ByteSource>> Open() const override {
    Result<platform::File> file = OpenOwn(path_);
    if (!file.ok()) return file.error();
    return std::unique_ptr<ByteSource>(std::make_unique<FileReader>(std::move(*file), size_));
  }

 private:
  const std::string path_;
  const std::uint64_t size_;
};

}  // namespace

Result<std::shared_ptr<const BodySource>> FileBody(const std::string& path) {
  // Opened first so that a missing or foreign file fails as reading it would.
  Result<platform::File> file = OpenOwn(path);
  if (!file.ok()) return file.error();
  Result<platform::EntryInfo> info = file->Inspect();
  if (!info.ok()) return info.error();
  return std::shared_ptr<const BodySource>(std::make_shared<FileBodySource>(path, info->size));
}

}  // namespace kelvarin::http
