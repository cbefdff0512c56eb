/*
 * Converts the last-run table to and from a JSON object that maps catalog names to whole seconds,
 * kept in a size-limited record file. Read tells a missing file, which gives an empty table, from
 * an unusable one, which gives an error; Load turns that error into a warning and an empty table.
 * Save leaves its error to the caller.
 */
#include "daemon/schedule_store.hpp"

#include <nlohmann/json.hpp>

namespace kelvarin::daemon {

namespace {

// Thousands of catalogs fit; a larger file is not one of ours.
constexpr std::uint64_t kMaxScheduleBytes = 1024 * 1024;

Result<LastRunTable::Runs> Parse(const std::string& text) {
  // With exceptions turned off, bad text gives a discarded value, which is not an object and so
  // fails the next check.
  const nlohmann::json stored = nlohmann::json::parse(text, nullptr, false);
  if (!stored.is_object() || !stored.contains("last_runs") || !stored["last_runs"].is_object())
    return Error("schedule file is not valid");
  LastRunTable::Runs runs;
  for (const auto& [name, seconds] : stored["last_runs"].items()) {
    // One bad entry, such as "yesterday" or 1.5, rejects the whole file, not just that catalog.
    if (!seconds.is_number_integer()) return Error("schedule file is not valid");
    runs.emplace(name, Clock::WallTime(std::chrono::seconds(seconds.get<std::int64_t>())));
  }
  return runs;
}

}  // namespace

ScheduleStore::ScheduleStore(std::shared_ptr<footprint::Footprint> footprint)
    : file_(std::move(footprint), kScheduleFileName, kMaxScheduleBytes) {}

LastRunTable::Runs ScheduleStore::Load(const logging::Logger& logger) const {
  Result<LastRunTable::Runs> runs = Read();
  if (runs.ok()) return std::move(*runs);
  logger.Warn()
      .Err(runs.error())
      .Str("path", file_.Path())
      .Msg("stored schedule ignored; every catalog is due");
  return {};
}

Result<LastRunTable::Runs> ScheduleStore::Read() const {
  Result<std::optional<std::string>> text = file_.Read();
  if (!text.ok()) return text.error();
  if (!*text) return LastRunTable::Runs();
  return Parse(**text);
}

Status ScheduleStore::Save(const LastRunTable::Runs& runs) const {
  // Made an object explicitly: a default value is null, so an empty table would be written in a
  // form Parse refuses.
  nlohmann::json last_runs = nlohmann::json::object();
  for (const auto& [name, finished] : runs) {
    last_runs[name] =
        std::chrono::duration_cast<std::chrono::seconds>(finished.time_since_epoch()).count();
  }
  const nlohmann::json stored = {{"last_runs", last_runs}};
  if (Status written = file_.Write(stored.dump()); !written.ok())
    return Wrap("write schedule", written.error());
  return {};
}

}  // namespace kelvarin::daemon
