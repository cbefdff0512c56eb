#include "daemon/restart_record.hpp"

#include <nlohmann/json.hpp>

namespace kelvarin::daemon {

namespace {

// Far above any record; a larger file is not one of ours.
constexpr std::uint64_t kMaxRecordBytes = 16 * 1024;

}  // namespace

RestartRecord::RestartRecord(std::shared_ptr<footprint::Footprint> footprint)
    : file_(std::move(footprint), kRestartRecordName, kMaxRecordBytes) {}

Status RestartRecord::Note(std::string_view command_id) {
  // Whatever an earlier instance left is replaced, so it can no longer be settled.
  left_by_earlier_.store(false);
  return Write({std::string(command_id), ""});
}

Status RestartRecord::NoteFailure(std::string_view reason) {
  Result<std::optional<PendingRestart>> pending = Read();
  if (!pending.ok()) return pending.error();
  if (!*pending) return {};
  (*pending)->failure = std::string(reason);
  // Raised first, so that whoever sees the failure on disk also finds it to settle.
  failure_noted_.store(true);
  return Write(**pending);
}

Result<std::optional<PendingRestart>> RestartRecord::Read() const {
  Result<std::optional<std::string>> text = file_.Read();
  if (!text.ok()) return Wrap("read restart record", text.error());
  if (!*text) return std::optional<PendingRestart>();
  const nlohmann::json record = nlohmann::json::parse(**text, nullptr, false);
  if (!record.is_object() || !record.contains("command_id") || !record["command_id"].is_string() ||
      !record.value("failure", nlohmann::json("")).is_string()) {
    return Error("restart record is not valid");
  }
  return std::optional<PendingRestart>(PendingRestart{record["command_id"].get<std::string>(),
                                                      record.value("failure", std::string())});
}

void RestartRecord::Settled() {
  left_by_earlier_.store(false);
  failure_noted_.store(false);
}

Status RestartRecord::Clear() { return file_.Remove(); }

Status RestartRecord::Write(const PendingRestart& pending) {
  const nlohmann::json record = {{"command_id", pending.command_id}, {"failure", pending.failure}};
  if (Status written = file_.Write(record.dump()); !written.ok())
    return Wrap("write restart record", written.error());
  return {};
}

}  // namespace kelvarin::daemon
