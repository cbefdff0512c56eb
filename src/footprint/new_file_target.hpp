// A download into one of the agent's protected folders: each attempt writes a new file made by
// the footprint (never a file someone left or linked there), and a failed attempt removes it.
// Used by one download at a time.
#pragma once

#include <memory>
#include <string>

#include "footprint/footprint.hpp"
#include "http/download_target.hpp"

namespace kelvarin::footprint {

class NewFileTarget final : public http::DownloadTarget {
 public:
  NewFileTarget(Footprint& footprint, std::string path, std::uint32_t mode)
      : footprint_(footprint), path_(std::move(path)), mode_(mode) {}

  Status Open() override;
  Status Write(std::string_view chunk) override;
  Status Finish() override;
  void Discard() override;

 private:
  Footprint& footprint_;
  const std::string path_;
  const std::uint32_t mode_;
  std::unique_ptr<WritableFile> file_;
};

}  // namespace kelvarin::footprint
