// Where a download's body goes. The client opens the target afresh for each attempt whose answer
// is a success, writes the body in order and finishes it, or discards it when the attempt breaks
// off, so a failed download leaves nothing half-written behind. Used by one download at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/file.hpp"

namespace kelvarin::http {

class DownloadTarget {
 public:
  virtual ~DownloadTarget() = default;
  // An empty destination, replacing whatever an earlier attempt left.
  virtual Status Open() = 0;
  virtual Status Write(std::string_view chunk) = 0;
  // Flushes and closes: the destination holds the whole body.
  virtual Status Finish() = 0;
  // Removes what Open made.
  virtual void Discard() = 0;
};

// A new file at `path`: whatever is there first, a link included, is removed (never written
// through), and the file is created exclusively.
class FileTarget final : public DownloadTarget {
 public:
  explicit FileTarget(std::string path) : path_(std::move(path)) {}

  Status Open() override;
  Status Write(std::string_view chunk) override;
  Status Finish() override;
  void Discard() override;

 private:
  std::string path_;
  std::optional<platform::File> file_;
};

}  // namespace kelvarin::http
