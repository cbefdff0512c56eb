// A release source for the self-updater's tests: offers the release a test names, "installs" by
// writing the bytes a test names at the target in a MemoryFileSystem, and fails where told.
// Records every target it was asked to replace. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "footprint/footprint.hpp"
#include "selfupdate/release_client.hpp"
#include "selfupdate/updater.hpp"
#include "support/memory_file_system.hpp"

namespace kelvarin::testing {

class ScriptedReleaseClient final : public selfupdate::ReleaseClient {
 public:
  void Offer(std::optional<selfupdate::Release> release) {
    std::lock_guard lock(mutex_);
    offered_ = std::move(release);
    detection_failure_.reset();
  }
  void FailDetection(Error error) {
    std::lock_guard lock(mutex_);
    detection_failure_ = std::move(error);
  }
  // UpdateTo writes `bytes` at the target, before it fails when told to.
  void Install(std::shared_ptr<MemoryFileSystem> files, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_ = std::move(files);
    bytes_ = std::move(bytes);
  }
  void FailUpdate(Error error) {
    std::lock_guard lock(mutex_);
    update_failure_ = std::move(error);
  }
  std::vector<std::string> Targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }
  int Detections() const {
    std::lock_guard lock(mutex_);
    return detections_;
  }

  Result<std::optional<selfupdate::Release>> DetectLatest(
      const Context&, const selfupdate::ReleaseQuery&) const override {
    std::lock_guard lock(mutex_);
    ++detections_;
    if (detection_failure_) return *detection_failure_;
    return offered_;
  }

  Status UpdateTo(const Context&, const selfupdate::Release&,
                  const std::string& target) const override {
    std::lock_guard lock(mutex_);
    targets_.push_back(target);
    if (files_ && bytes_) files_->AddFile(target, *bytes_);
    if (update_failure_) return *update_failure_;
    return {};
  }

 private:
  mutable std::mutex mutex_;
  std::optional<selfupdate::Release> offered_;
  std::optional<Error> detection_failure_;
  std::shared_ptr<MemoryFileSystem> files_;
  std::optional<std::string> bytes_;
  std::optional<Error> update_failure_;
  mutable std::vector<std::string> targets_;
  mutable int detections_ = 0;
};

// A release of `version` with the given notes and page, as a source would describe it.
inline selfupdate::Release ReleaseOf(std::string version, std::string notes = {},
                                     std::string page_url = {}) {
  selfupdate::Release release;
  release.version = std::move(version);
  release.notes = std::move(notes);
  release.page_url = std::move(page_url);
  release.asset_name = "kelvarin-collector_windows_amd64.exe";
  release.asset_url = "https://releases.example/asset";
  return release;
}

// The agent home of SeamsOver's footprint, where updates are recorded.
inline constexpr std::string_view kUpdaterTestHome = "/opt/kelvarin";

// The seams of an Updater asking `client`, with its file acts in `files` and its waits on
// `clock` and its copies' progress on `progress`, its home kUpdaterTestHome; the restart is left
// to the test.
inline selfupdate::UpdaterSeams SeamsOver(std::shared_ptr<ScriptedReleaseClient> client,
                                          std::shared_ptr<MemoryFileSystem> files,
                                          logging::LoggerPtr logger,
                                          std::shared_ptr<kelvarin::Clock> clock,
                                          std::ostream& progress) {
  selfupdate::UpdaterSeams seams;
  seams.clients = [client]() -> Result<std::shared_ptr<const selfupdate::ReleaseClient>> {
    return std::shared_ptr<const selfupdate::ReleaseClient>(client);
  };
  service::InstallLayout layout;
  layout.home = std::string(kUpdaterTestHome);
  seams.footprint = std::make_shared<footprint::Footprint>(layout, std::move(files),
                                                           std::move(logger), &progress);
  seams.clock = std::move(clock);
  return seams;
}

}  // namespace kelvarin::testing
