// The restart a backend command ordered, kept in the agent home across the restart so that its
// outcome reaches the backend: the instance the restart starts reports the command "done", and a
// restart that could not be done is reported "failed" with the reason recorded by whoever found
// it (the daemon, when its helper cannot start; the helper, when the service does not come back).
// A small JSON file, created new and renamed into place through the footprint. One writer at a
// time (the daemon, or later its helper).
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "footprint/footprint.hpp"
#include "footprint/record_file.hpp"

namespace kelvarin::daemon {

inline constexpr std::string_view kRestartRecordName = "restart_command.json";

struct PendingRestart {
  std::string command_id;
  std::string failure;  // empty: nobody found the restart impossible

  bool operator==(const PendingRestart&) const = default;
};

class RestartRecord {
 public:
  explicit RestartRecord(std::shared_ptr<footprint::Footprint> footprint);

  // Before the restart: the command whose outcome the next instance reports.
  Status Note(std::string_view command_id);
  // The restart could not be done; kept with the command. Without a record nothing is noted.
  Status NoteFailure(std::string_view reason);
  // Whether a record may wait to be reported: one an earlier instance left (until the first
  // settling), or a failure this process noted.
  bool Unsettled() const { return left_by_earlier_.load() || failure_noted_.load(); }
  bool LeftByEarlierInstance() const { return left_by_earlier_.load(); }
  // The outcome reached the backend, or there was none to report.
  void Settled();
  // The record, if any; one that cannot be read or parsed is reported as an error.
  Result<std::optional<PendingRestart>> Read() const;
  Status Clear();

 private:
  Status Write(const PendingRestart& pending);

  const footprint::RecordFile file_;
  std::atomic<bool> left_by_earlier_{true};
  std::atomic<bool> failure_noted_{false};
};

}  // namespace kelvarin::daemon
