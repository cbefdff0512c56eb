#include "selfupdate/health_marker.hpp"

#include <nlohmann/json.hpp>

#include "base/path.hpp"
#include "footprint/record_file.hpp"
#include "platform/os_error.hpp"

namespace kelvarin::selfupdate {

namespace {

constexpr std::uint64_t kMaxMarkBytes = 4 * 1024;
constexpr std::uint32_t kMarkMode = 0600;

}  // namespace

HealthMarker::HealthMarker(std::shared_ptr<footprint::Footprint> footprint)
    : footprint_(std::move(footprint)),
      path_(JoinPath(footprint_->Layout().home, std::string(kHealthMarkerName))) {}

Status HealthMarker::Write(const HealthMark& mark) {
  const nlohmann::json text = {{"version", mark.version}, {"boot_id", mark.boot_id}};
  if (Status written = footprint_->WriteFileAtomic(path_, text.dump(), kMarkMode); !written.ok())
    return Wrap("write health marker", written.error());
  return {};
}

std::optional<HealthMark> HealthMarker::Read() const {
  Result<std::optional<std::string>> text =
      footprint::ReadRecordFile(*footprint_, path_, kMaxMarkBytes);
  if (!text.ok() || !*text) return std::nullopt;
  const nlohmann::json mark = nlohmann::json::parse(**text, nullptr, false);
  if (!mark.is_object() || !mark.contains("version") || !mark["version"].is_string() ||
      !mark.contains("boot_id") || !mark["boot_id"].is_string()) {
    return std::nullopt;
  }
  return HealthMark{mark["version"].get<std::string>(), mark["boot_id"].get<std::string>()};
}

Status HealthMarker::Clear() {
  const Status removed = footprint_->RemoveFile(path_);
  if (!removed.ok() && !Is(removed.error(), platform::kErrNotFound)) return removed;
  return {};
}

}  // namespace kelvarin::selfupdate
