/*
 * Restarts the service onto an applied update and decides whether the update stays. The new
 * version proves itself by a health marker naming its version; the wait for it ends with that
 * mark, a stopped service, the deadline or the end of the context. A proved update loses its
 * previous executable and then its record. A failed one is stopped, the previous executable is
 * renamed back, the reason is recorded and the service started again. When the context ends,
 * neither happens and the record stays.
 */
#include "selfupdate/update_verification.hpp"

#include <optional>
#include <string>

#include "fileio/exec_with_backoff.hpp"
#include "platform/os_error.hpp"
#include "selfupdate/health_marker.hpp"

namespace kelvarin::selfupdate {

namespace {

// Windows may hold a stopped service's executable open for a moment.
constexpr auto kPutBackLimit = std::chrono::seconds(30);
// The verifying helper may run from the kept executable: that copy goes once the helper is gone.
constexpr int kRemovalDelaySeconds = 5;

// Serves one verification: Run is called once, and the steps share the targets, the update and its
// record.
class Verification {
 public:
  Verification(const VerificationTargets& targets, PendingUpdate update)
      : targets_(targets),
        update_(std::move(update)),
        service_(targets.manager.GetServiceName()),
        marker_(targets.footprint),
        record_(targets.footprint) {}

  Status Run(const Context& ctx) {
    // Done before the restart, so a mark left by an earlier run of the same version cannot prove
    // this one.
    if (Status cleared = marker_.Clear(); !cleared.ok())
      targets_.logger.Warn().Err(cleared.error()).Msg("old health marker could not be removed");
    targets_.logger.Info()
        .Str("service", service_)
        .Str("version", update_.to_version)
        .Msg("Restarting the service onto the update");
    if (Status restarted = targets_.manager.RestartService(service_); !restarted.ok())
      return RollBack("restart failed: " + restarted.error().Message());
    const std::optional<std::string> unhealthy = WaitForHealth(ctx);
    // Checked before the verdict: a wait cut short also returns a reason, which must not cause a
    // rollback.
    if (ctx.Done()) return Error("update verification cut short; the update stays unproved");
    if (unhealthy) return RollBack(*unhealthy);
    Commit();
    return {};
  }

 private:
  // Nothing when the new version left its mark; otherwise why it is taken for broken.
  std::optional<std::string> WaitForHealth(const Context& ctx) {
    // Each round reads the mark first and looks at the deadline last, so the mark is read at least
    // once, and a version that left its mark counts as healthy even if the service has stopped
    // since.
    const Clock::TimePoint deadline = targets_.clock.Now() + kHealthWait;
    for (;;) {
      const std::optional<HealthMark> mark = marker_.Read();
      // A mark of another version is ignored and the wait goes on.
      if (mark && mark->version == update_.to_version) return std::nullopt;
      if (!targets_.manager.IsServiceRunning(service_)) return "the service stopped";
      if (targets_.clock.Now() >= deadline)
        return "no health signal within " + std::to_string(kHealthWait.count()) + " s";
      if (!targets_.clock.SleepFor(ctx, kHealthPoll)) return "cut short";
    }
  }

  void Commit() {
    targets_.logger.Info()
        .Str("version", update_.to_version)
        .Msg("Update proved healthy; the previous version is removed");
    RemovePrevious();
    if (Status cleared = record_.Clear(); !cleared.ok())
      targets_.logger.Warn().Err(cleared.error()).Msg("update record could not be removed");
  }

  void RemovePrevious() {
    // A file that is already gone is as good as removed; any other failure leaves the removal to a
    // detached process.
    const Status removed = targets_.footprint->RemoveFile(update_.previous);
    if (removed.ok() || Is(removed.error(), platform::kErrNotFound)) return;
    if (Status later = targets_.footprint->DeleteAfterExit(update_.previous, kRemovalDelaySeconds,
                                                           targets_.start_detached);
        !later.ok()) {
      targets_.logger.Warn()
          .Err(later.error())
          .Str("path", update_.previous)
          .Msg("previous executable could not be removed; the next update replaces it");
    }
  }

  Status RollBack(const std::string& why) {
    // For example "update to 1.5.0 rolled back: the service stopped"; the same text goes to the
    // record, the log and the caller.
    std::string reason = "update to " + update_.to_version + " rolled back: " + why;
    // Stopped before the rename, since a running program may hold its file; if stopping fails, the
    // rename is still tried.
    if (targets_.manager.IsServiceRunning(service_)) {
      if (Status stopped = targets_.manager.StopService(service_); !stopped.ok())
        targets_.logger.Warn().Err(stopped.error()).Msg("failed update could not be stopped");
    }
    // A failure here does not end the rollback: the reason is reworded, and the record and the
    // start still follow, with whatever executable is in place.
    if (Status put_back = PutPreviousBack(); !put_back.ok()) {
      targets_.logger.Error()
          .Err(put_back.error())
          .Str("previous", update_.previous)
          .Str("executable", update_.executable)
          .Msg(
              "CRITICAL: the previous executable could not be put back \u2014 manual "
              "intervention required");
      reason = "update to " + update_.to_version + " failed and could not be rolled back: " + why +
               "; " + put_back.error().Message();
    }
    // Kept before the start, so the daemon that comes up finds it and tells the backend.
    PendingUpdate failed = update_;
    // A failure that is not empty also makes UpdateRecord::Pending return nothing, so this update
    // no longer counts as waiting to be proved.
    failed.failure = reason;
    if (Status kept = record_.Write(failed); !kept.ok())
      targets_.logger.Warn().Err(kept.error()).Msg("rollback cannot be reported to the backend");
    if (Status started = targets_.manager.StartService(service_); !started.ok()) {
      targets_.logger.Error()
          .Err(started.error())
          .Str("service", service_)
          .Msg("Service could not be started again after the rollback");
    }
    targets_.logger.Error()
        .Str("from", update_.from_version)
        .Str("to", update_.to_version)
        .Msg(reason);
    // An error even after a successful rollback, because the update itself did not take hold.
    return Error(reason);
  }

  // One rename both replaces the failed executable and uses up the kept copy; it is retried within
  // kPutBackLimit while the file may still be held.
  Status PutPreviousBack() {
    footprint::FileSystem& files = targets_.footprint->Files();
    return fileio::ExecWithBackoff(
        [&] { return files.Rename(update_.previous, update_.executable); }, kPutBackLimit,
        "the previous executable to be put back", targets_.logger, targets_.clock);
  }

  // Held by reference, so the targets must outlive this object; RestartAndVerify keeps it only for
  // the length of its call.
  const VerificationTargets& targets_;
  const PendingUpdate update_;
  const std::string service_;
  HealthMarker marker_;
  UpdateRecord record_;
};

}  // namespace

Status RestartAndVerify(const Context& ctx, const VerificationTargets& targets,
                        const PendingUpdate& update) {
  return Verification(targets, update).Run(ctx);
}

}  // namespace kelvarin::selfupdate
