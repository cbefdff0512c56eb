// An update applied to the installed service and not yet proved: kept in the agent home across
// the restart, so that whoever restarts the service knows which executable to put back if the new
// one does not come up healthy, and the instance that runs afterwards can tell the backend an
// update was undone. A small JSON file, created new and renamed into place through the footprint.
// One writer at a time: the updater, then the dispatcher of the command that ordered the update,
// then the restart that verifies it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "footprint/footprint.hpp"
#include "footprint/record_file.hpp"

namespace kelvarin::selfupdate {

inline constexpr std::string_view kUpdateRecordName = "update_pending.json";

struct PendingUpdate {
  std::string from_version;
  std::string to_version;
  std::string executable;  // the installed executable the update replaced
  std::string previous;    // the replaced executable, kept until the new one is healthy
  std::string command_id;  // the backend command that ordered the update; empty: the schedule
  std::string failure;     // why the update was rolled back; empty while it waits to be proved

  bool operator==(const PendingUpdate&) const = default;
};

class UpdateRecord {
 public:
  explicit UpdateRecord(std::shared_ptr<footprint::Footprint> footprint);

  Status Write(const PendingUpdate& update);
  // The record, if any; one that cannot be read or parsed is an error.
  Result<std::optional<PendingUpdate>> Read() const;
  // An update still waiting to be proved; nothing when there is none or it was rolled back.
  std::optional<PendingUpdate> Pending() const;
  // The command that ordered the update just recorded; without a record nothing is noted.
  Status NoteCommand(std::string_view command_id);
  Status Clear();

 private:
  const footprint::RecordFile file_;
};

}  // namespace kelvarin::selfupdate
