// The sign a freshly started daemon gives that it works: a small file in the agent home naming
// its version, written once it has started every stage and reached the backend. A restart that
// verifies an update clears it first and waits for the new version's mark.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "footprint/footprint.hpp"
#include "footprint/record_file.hpp"

namespace kelvarin::selfupdate {

inline constexpr std::string_view kHealthMarkerName = "health.json";

struct HealthMark {
  std::string version;
  std::string boot_id;

  bool operator==(const HealthMark&) const = default;
};

class HealthMarker {
 public:
  explicit HealthMarker(std::shared_ptr<footprint::Footprint> footprint);

  Status Write(const HealthMark& mark);
  // The mark, if any; a file that is not a mark reads as none.
  std::optional<HealthMark> Read() const;
  Status Clear();

 private:
  const footprint::RecordFile file_;
};

}  // namespace kelvarin::selfupdate
