// Test fixture shared by the daemon's tests (not part of the product): a Daemon wired to the
// in-process fake backend, the osquery executor on a scripted runner, a fake clock and a fake
// service manager, plus helpers that drive Start tick by tick.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "daemon/daemon.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_manager.hpp"
#include "support/identity_queries.hpp"
#include "support/memory_log.hpp"
#include "support/scripted_runner.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::daemon::testing {

using namespace std::chrono_literals;
namespace paths = kelvarin::testing::backend_path;

using kelvarin::testing::kOSVersionSQL;
using kelvarin::testing::kSystemInfoSQL;
inline constexpr char kDeviceRows[] = R"([{"device_id":"dev-1","device_name":"host-1"}])";
inline constexpr char kOSRows[] = R"([{"name":"Linux","version":"6","platform":"linux"}])";

struct CatalogSpec {
  std::string name;
  std::int64_t interval_minutes = 0;
  std::vector<std::string> allowed_os = {"windows", "linux"};
};

// A catalogs answer: each catalog has one query, "SELECT '<name>' AS catalog".
inline std::string CatalogsBody(const std::vector<CatalogSpec>& catalogs) {
  nlohmann::json data = nlohmann::json::array();
  for (const CatalogSpec& spec : catalogs) {
    data.push_back({{"catalog_name", spec.name},
                    {"schedule_interval_minutes", spec.interval_minutes},
                    {"queries",
                     {{{"query", "SELECT '" + spec.name + "' AS catalog"},
                       {"query_name", spec.name + "_query"},
                       {"allowed_os", spec.allowed_os}}}}});
  }
  return nlohmann::json{{"status", "success"}, {"data", data}}.dump();
}

// Every osquery call takes `step` of fake time, so a run ends after it began.
class TimedRunner final : public osquery::CommandRunner {
 public:
  TimedRunner(std::shared_ptr<kelvarin::testing::ScriptedRunner> script,
              std::shared_ptr<kelvarin::testing::FakeClock> clock, Clock::Duration step)
      : script_(std::move(script)), clock_(std::move(clock)), step_(step) {}

  Result<std::string> Run(const Context& ctx, const std::string& program,
                          const std::vector<std::string>& args) const override {
    clock_->Advance(step_);
    return script_->Run(ctx, program, args);
  }

 private:
  const std::shared_ptr<kelvarin::testing::ScriptedRunner> script_;
  const std::shared_ptr<kelvarin::testing::FakeClock> clock_;
  const Clock::Duration step_;
};

class DaemonHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = kelvarin::testing::FakeBackend::Start();
    ASSERT_TRUE(started.ok()) << started.error().Message();
    backend_ = std::move(*started);
    auto client = http::Client::New("", "kelvarin-collector/test");
    ASSERT_TRUE(client.ok()) << client.error().Message();
    client_ = *client;
    script_->Answer(kSystemInfoSQL, std::string(kDeviceRows));
    script_->Answer(kOSVersionSQL, std::string(kOSRows));
    settings_ = config::NewFromEnvironment({}).config;
    settings_.KelvarinAPIBaseUrl = backend_->BaseUrl();
    settings_.OutputDir = out_.path();
    settings_.CatalogCheckIntervalMinute = 30;
    settings_.IngestIntervalMinute = 60 * 24 * 30;  // out of the way unless a test needs it
  }

  void TearDown() override { StopDaemon(); }

  Seams DefaultSeams() {
    Seams seams;
    seams.clock = clock_;
    seams.osquery_runner = std::make_shared<TimedRunner>(script_, clock_, run_step_);
    // The agent home of the tests' own: never the machine's.
    service::InstallLayout layout;
    layout.home = home_.path();
    layout.bin = home_.File("bin");
    layout.osquery_primary = home_.File("bin/osqueryi");
    seams.layout = layout;
    // The loops' timing is asserted from the start; the splay has its own tests.
    seams.splay = [](Clock::Duration) { return Clock::Duration::zero(); };
    // Nor do failures hold later requests back; the pacing has its own tests, a Retry-After
    // is still honoured.
    seams.pacing.first_backoff = Clock::Duration::zero();
    return seams;
  }

  Daemon& Build(Seams seams) {
    daemon_ = Daemon::New(Dependencies{std::make_shared<config::SharedConfig>(settings_),
                                       log_.logger, client_, "device-token", manager_, "1.2.3"},
                          std::move(seams));
    return *daemon_;
  }
  Daemon& Build() { return Build(DefaultSeams()); }

  void ServeCatalogs(const std::vector<CatalogSpec>& catalogs) {
    backend_->SetAnswer(paths::kCatalogs,
                        kelvarin::testing::Answer::Json(200, CatalogsBody(catalogs)));
  }

  // Runs Start on its own thread and waits until the scheduler, periodic ingestion and the two
  // maintenance loops (plus `extra_sleepers`) sleep on the fake clock.
  void StartDaemon(int extra_sleepers = 0) {
    sleepers_ = 4 + extra_sleepers;
    start_time_ = clock_->Now();
    start_thread_ = std::thread([this] { start_status_ = daemon_->Start(stop_); });
    clock_->WaitForSleepers(sleepers_);
  }

  // Moves the fake clock to the n-th scheduler tick (exactly, as the real ticker fires) and
  // waits until every loop has finished its work and sleeps again.
  void AdvanceToTick(int n) { AdvanceTo(start_time_ + n * CatalogPeriod()); }

  void AdvanceTo(Clock::TimePoint time) {
    ASSERT_GE(time, clock_->Now()) << "the fake clock only moves forward";
    clock_->Advance(time - clock_->Now());
    clock_->WaitForSleepers(sleepers_);
  }

  Clock::Duration CatalogPeriod() const {
    return std::chrono::minutes(settings_.CatalogCheckIntervalMinute);
  }

  void StopDaemon() {
    if (!start_thread_.joinable()) return;
    stop_.Cancel();
    start_thread_.join();
    EXPECT_TRUE(start_status_.ok());
  }

  std::size_t CountMessage(std::string_view message) const {
    return log_.log->WithMessage(message).size();
  }

  kelvarin::testing::TestLogger log_ = kelvarin::testing::MakeTestLogger("debug");
  kelvarin::testing::ScratchDir out_;
  kelvarin::testing::ScratchDir home_;
  std::unique_ptr<kelvarin::testing::FakeBackend> backend_;
  std::shared_ptr<http::Client> client_;
  std::shared_ptr<kelvarin::testing::FakeClock> clock_ =
      std::make_shared<kelvarin::testing::FakeClock>();
  std::shared_ptr<kelvarin::testing::ScriptedRunner> script_ =
      std::make_shared<kelvarin::testing::ScriptedRunner>();
  std::shared_ptr<kelvarin::testing::FakeManager> manager_ =
      std::make_shared<kelvarin::testing::FakeManager>();
  config::Config settings_;
  // Fake time each osquery call takes. Zero where a test times periodic ingestion, whose ticker
  // starts on its own thread at a moment the start-up calls would otherwise make uncertain.
  Clock::Duration run_step_ = 1s;
  std::unique_ptr<Daemon> daemon_;

  const Context stop_ = Context::Background().WithCancel();
  std::thread start_thread_;
  Status start_status_;
  Clock::TimePoint start_time_;
  int sleepers_ = 4;
};

}  // namespace kelvarin::daemon::testing
