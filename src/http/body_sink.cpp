#include "http/body_sink.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/path.hpp"

namespace kelvarin::http {

namespace {

Error FileError(const char* operation, const std::string& path) {
  const int error_number = errno != 0 ? errno : EIO;
  return Error(std::string(operation) + " " + path + ": " +
               std::generic_category().message(error_number));
}

}  // namespace

Status MemorySink::Begin(int status, std::vector<Header> headers,
                         std::optional<std::uint64_t> /*content_length*/) {
  begun_ = true;
  response_.status = status;
  response_.headers = std::move(headers);
  return OkStatus();
}

Status MemorySink::Append(std::string_view chunk) {
  response_.body.append(chunk);
  return OkStatus();
}

FileSink::FileSink(std::string path, ProgressCallback progress)
    : path_(std::move(path)), progress_(std::move(progress)) {}

Status FileSink::Begin(int status, std::vector<Header> headers,
                       std::optional<std::uint64_t> content_length) {
  if (Status begun = memory_.Begin(status, std::move(headers), content_length); !begun.ok()) {
    return begun;
  }
  to_file_ = status >= 200 && status <= 299;
  total_ = content_length;
  if (!to_file_) return OkStatus();
  errno = 0;
  file_.open(PathFromUtf8(path_), std::ios::binary | std::ios::trunc);
  if (!file_) return FileError("create", path_);
  return OkStatus();
}

Status FileSink::Append(std::string_view chunk) {
  if (!to_file_) return memory_.Append(chunk);
  errno = 0;
  file_.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  if (!file_) return FileError("write", path_);
  written_ += chunk.size();
  if (progress_) progress_(written_, total_);
  return OkStatus();
}

Result<Response> FileSink::Finish() {
  if (to_file_) {
    errno = 0;
    file_.close();
    if (file_.fail()) {
      const Error error = FileError("close", path_);
      Discard();
      return error;
    }
  }
  return memory_.Take();
}

void FileSink::Discard() {
  if (!to_file_) return;
  file_.close();
  std::error_code ignored;
  std::filesystem::remove(PathFromUtf8(path_), ignored);
}

}  // namespace kelvarin::http
