/*
 * Keeps the pending update as one JSON object of six strings in a record file. Reading tells three
 * outcomes apart: no record, a valid one, and an error for text that does not parse or lacks a
 * field. Noting a command reads the record and writes it back whole, while Pending narrows a read
 * down to updates not yet rolled back.
 */
#include "selfupdate/update_record.hpp"

#include <nlohmann/json.hpp>

namespace kelvarin::selfupdate {

namespace {

// Far above any record; a larger file is not one of ours.
constexpr std::uint64_t kMaxRecordBytes = 64 * 1024;

// Must name the same fields as ToJson: one listed here but not written there would make every
// record invalid.
constexpr const char* kFields[] = {"from_version", "to_version", "executable",
                                   "previous",     "command_id", "failure"};

nlohmann::json ToJson(const PendingUpdate& update) {
  return {{"from_version", update.from_version}, {"to_version", update.to_version},
          {"executable", update.executable},     {"previous", update.previous},
          {"command_id", update.command_id},     {"failure", update.failure}};
}

std::optional<PendingUpdate> FromJson(const nlohmann::json& record) {
  if (!record.is_object()) return std::nullopt;
  for (const char* field : kFields) {
    // The contains check comes first because reading a missing key of a const object is undefined
    // in this library.
    if (!record.contains(field) || !record[field].is_string()) return std::nullopt;
  }
  // Filled by position, so the order must follow the members of PendingUpdate; all are strings,
  // and the compiler would not notice a swap.
  PendingUpdate update{
      record["from_version"].get<std::string>(), record["to_version"].get<std::string>(),
      record["executable"].get<std::string>(),   record["previous"].get<std::string>(),
      record["command_id"].get<std::string>(),   record["failure"].get<std::string>()};
  // Both paths name files the verifier replaces or removes: no record may leave them out.
  if (update.to_version.empty() || update.executable.empty() || update.previous.empty())
    return std::nullopt;
  return update;
}

}  // namespace

UpdateRecord::UpdateRecord(std::shared_ptr<footprint::Footprint> footprint)
    : file_(std::move(footprint), kUpdateRecordName, kMaxRecordBytes) {}

Status UpdateRecord::Write(const PendingUpdate& update) {
  if (Status written = file_.Write(ToJson(update).dump()); !written.ok())
    return Wrap("write update record", written.error());
  return {};
}

Result<std::optional<PendingUpdate>> UpdateRecord::Read() const {
  Result<std::optional<std::string>> text = file_.Read();
  if (!text.ok()) return Wrap("read update record", text.error());
  if (!*text) return std::optional<PendingUpdate>();
  // With exceptions off, malformed text gives a discarded value, which is no object and so ends in
  // the error below.
  std::optional<PendingUpdate> update = FromJson(nlohmann::json::parse(**text, nullptr, false));
  if (!update) return Error("update record is not valid");
  return update;
}

std::optional<PendingUpdate> UpdateRecord::Pending() const {
  Result<std::optional<PendingUpdate>> update = Read();
  // A record that cannot be read also counts as nothing pending; callers who need the error use
  // Read.
  if (!update.ok() || !*update || !(*update)->failure.empty()) return std::nullopt;
  return *update;
}

Status UpdateRecord::NoteCommand(std::string_view command_id) {
  Result<std::optional<PendingUpdate>> update = Read();
  if (!update.ok()) return update.error();
  if (!*update) return {};
  (*update)->command_id = std::string(command_id);
  // The other fields, a noted failure included, are written back as they were read.
  return Write(**update);
}

Status UpdateRecord::Clear() { return file_.Remove(); }

}  // namespace kelvarin::selfupdate
