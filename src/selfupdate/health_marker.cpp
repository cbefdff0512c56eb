/*
 * Keeps a version and a boot id as a small JSON object in one record file. Write reports its
 * failures, while Read turns each of its own into "no mark", so callers cannot tell an unreadable
 * file from a missing one.
 */
#include "selfupdate/health_marker.hpp"

#include <nlohmann/json.hpp>

namespace kelvarin::selfupdate {

namespace {

constexpr std::uint64_t kMaxMarkBytes = 4 * 1024;

}  // namespace

HealthMarker::HealthMarker(std::shared_ptr<footprint::Footprint> footprint)
    : file_(std::move(footprint), kHealthMarkerName, kMaxMarkBytes) {}

Status HealthMarker::Write(const HealthMark& mark) {
  const nlohmann::json text = {{"version", mark.version}, {"boot_id", mark.boot_id}};
  if (Status written = file_.Write(text.dump()); !written.ok())
    return Wrap("write health marker", written.error());
  return {};
}

std::optional<HealthMark> HealthMarker::Read() const {
  Result<std::optional<std::string>> text = file_.Read();
  if (!text.ok() || !*text) return std::nullopt;
  const nlohmann::json mark = nlohmann::json::parse(**text, nullptr, false);
  // Text that is not JSON parses to a discarded value, which fails the object test before any
  // field is looked up.
  if (!mark.is_object() || !mark.contains("version") || !mark["version"].is_string() ||
      !mark.contains("boot_id") || !mark["boot_id"].is_string()) {
    return std::nullopt;
  }
  return HealthMark{mark["version"].get<std::string>(), mark["boot_id"].get<std::string>()};
}

Status HealthMarker::Clear() { return file_.Remove(); }

}  // namespace kelvarin::selfupdate
