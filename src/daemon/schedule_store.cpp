#include "daemon/schedule_store.hpp"

#include <nlohmann/json.hpp>

#include "base/path.hpp"
#include "footprint/record_file.hpp"

namespace kelvarin::daemon {

namespace {

// Thousands of catalogs fit; a larger file is not one of ours.
constexpr std::uint64_t kMaxScheduleBytes = 1024 * 1024;
constexpr std::uint32_t kScheduleMode = 0600;

Result<LastRunTable::Runs> Parse(const std::string& text) {
  const nlohmann::json stored = nlohmann::json::parse(text, nullptr, false);
  if (!stored.is_object() || !stored.contains("last_runs") || !stored["last_runs"].is_object())
    return Error("schedule file is not valid");
  LastRunTable::Runs runs;
  for (const auto& [name, seconds] : stored["last_runs"].items()) {
    if (!seconds.is_number_integer()) return Error("schedule file is not valid");
    runs.emplace(name, Clock::WallTime(std::chrono::seconds(seconds.get<std::int64_t>())));
  }
  return runs;
}

}  // namespace

ScheduleStore::ScheduleStore(std::shared_ptr<footprint::Footprint> footprint)
    : footprint_(std::move(footprint)),
      path_(JoinPath(footprint_->Layout().home, std::string(kScheduleFileName))) {}

LastRunTable::Runs ScheduleStore::Load(const logging::Logger& logger) const {
  Result<std::optional<std::string>> text =
      footprint::ReadRecordFile(*footprint_, path_, kMaxScheduleBytes);
  Result<LastRunTable::Runs> runs = !text.ok() ? Result<LastRunTable::Runs>(text.error())
                                    : *text    ? Parse(**text)
                                               : LastRunTable::Runs();
  if (runs.ok()) return std::move(*runs);
  logger.Warn()
      .Err(runs.error())
      .Str("path", path_)
      .Msg("stored schedule ignored; every catalog is due");
  return {};
}

Status ScheduleStore::Save(const LastRunTable::Runs& runs) const {
  nlohmann::json last_runs = nlohmann::json::object();
  for (const auto& [name, finished] : runs) {
    last_runs[name] =
        std::chrono::duration_cast<std::chrono::seconds>(finished.time_since_epoch()).count();
  }
  const nlohmann::json stored = {{"last_runs", last_runs}};
  if (Status written = footprint_->WriteFileAtomic(path_, stored.dump(), kScheduleMode);
      !written.ok()) {
    return Wrap("write schedule", written.error());
  }
  return {};
}

}  // namespace kelvarin::daemon
