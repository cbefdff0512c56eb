/*
 * Runs Prepare with a scripted osquery and a scratch folder, so no real installation is touched.
 * The fixture places a file at the managed path, which sends the installer to the version check of
 * an existing program; the scripted answer to "--version" then decides the outcome. Elevation is
 * set by each test.
 */
#include "app/prepare.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/path.hpp"
#include "platform/file.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_manager.hpp"
#include "support/memory_log.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_runner.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::app {
namespace {

class PrepareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the search path at a folder nobody creates, so an osquery installed on the test
    // machine cannot be found.
    env_.Set("PATH", scratch_.File("empty"));
    state_->Logger = testing::MakeTestLogger().logger;
    state_->HTTPClient = http::Client::New("", "ua").value();
    state_->ManagerFactory = [this](service::Dependencies) {
      return std::make_shared<testing::FakeManager>(
          testing::FakeManager::Paths{.osquery = managed_});
    };
    state_->OSQueryRunner = runner_;
    state_->Out = &out_;
    ASSERT_TRUE(platform::MakeParentDirectories(managed_).ok());
    // Never executed: its presence is what counts, and runner_ answers in its place.
    std::ofstream(PathFromUtf8(managed_)) << "program";
  }

  testing::ScratchDir scratch_;
  testing::ScopedEnv env_;
  // Initialised from scratch_, so it has to stay declared after it.
  const std::string managed_ = JoinPath(scratch_.File("bin"), "osqueryi.exe");
  std::unique_ptr<State> state_ =
      State::New(config::NewFromEnvironment({}).config, AppInfo{"0.13.1", "c", "d", "b"});
  std::shared_ptr<testing::ScriptedRunner> runner_ = std::make_shared<testing::ScriptedRunner>();
  std::ostringstream out_;
};

TEST_F(PrepareTest, RefusesWithoutElevationBeforeLookingAtOSQuery) {
  state_->Elevation = []() -> Result<bool> { return false; };
  const Status refused = Prepare(Context::Background(), *state_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "this program must be run as administrator");
  // Elevation is refused before the version of osquery is asked for.
  EXPECT_TRUE(runner_->Calls().empty());
  EXPECT_EQ(out_.str(), "");
}

TEST_F(PrepareTest, ReportsSuccessAndPassesOnlyTheIncompatibilityUnwrapped) {
  state_->Elevation = []() -> Result<bool> { return true; };
  // Pairs the scripted version answer with the expected error, where an empty text means success.
  // Version 4.9.0 returns bare, while the failed run carries the "failed to install dependencies"
  // prefix.
  const std::pair<Result<std::string>, std::string> cases[] = {
      {std::string("osqueryi version 5.12.1\n"), ""},
      {std::string("osqueryi version 4.9.0\n"),
       "osquery 4.9.0 found at " + managed_ +
           " but this collector requires osquery major version 5.x; remove or align the existing "
           "osquery (or use a collector build targeting osquery 4.9.0) and retry"},
      {Error("exit status 1"), "failed to install dependencies: found osquery at " + managed_ +
                                   " but could not read its version: running " + managed_ +
                                   " --version: exit status 1"},
  };
  for (const auto& [version, error] : cases) {
    runner_->Answer("--version", version);
    // Clears the previous round's output, or the success line of the first case would show up in
    // the failing ones.
    out_.str("");
    const Status status = Prepare(Context::Background(), *state_);
    EXPECT_EQ(status.ok() ? "" : status.error().Message(), error);
    EXPECT_EQ(out_.str(), error.empty() ? "Dependencies installed successfully.\n" : "");
  }
}

}  // namespace
}  // namespace kelvarin::app
