// A small state file the agent keeps in its home between processes (a restart ordered by the
// backend, an update waiting to be proved, the schedule): read whole, only when it is the agent's
// own and within a bound no genuine record comes near; written new and renamed into place,
// readable by the agent alone; removed without complaint when it is already gone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "footprint/footprint.hpp"

namespace kelvarin::footprint {

class RecordFile {
 public:
  // The file `name` in the footprint's home, refused when larger than `max_bytes`.
  RecordFile(std::shared_ptr<Footprint> footprint, std::string_view name, std::uint64_t max_bytes);

  const std::string& Path() const { return path_; }
  // The record's text; nothing when there is no file.
  Result<std::optional<std::string>> Read() const;
  Status Write(std::string_view text) const;
  // A missing file is no error.
  Status Remove() const;

 private:
  const std::shared_ptr<Footprint> footprint_;
  const std::string path_;
  const std::uint64_t max_bytes_;
};

}  // namespace kelvarin::footprint
