// A service for the tests of the service runner, and a stand-in for system services the agent's
// service depends on. The Service Control Manager runs it with the agent's command line,
// "stand_in_service daemon --env-file <control file>", and it goes through the product's service
// runner with a daemon that fails at once when the control file says "fail", and otherwise waits
// until it is stopped and then writes "<control file>.stopped" (with the ProgramData it sees).
// When the control file says "fail start", the start ends before any daemon, as failed start-up
// checks end it.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "base/context.hpp"
#include "config/config.hpp"
#include "logging/logger.hpp"
#include "platform/environment.hpp"
#include "service/pending_start.hpp"
#include "service/runner.hpp"
#include "service/session.hpp"

namespace {

using kelvarin::Context;
using kelvarin::Error;
using kelvarin::Status;

std::string ReadControl(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

Status StandInDaemon(const Context& ctx, const std::string& control_file) {
  if (ReadControl(control_file) == "fail") return Error("stand-in daemon failed at start");
  ctx.Wait();
  std::ofstream(control_file + ".stopped", std::ios::binary)
      << "stopped\nProgramData=" << kelvarin::platform::GetEnvOrEmpty("ProgramData") << "\n";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: stand_in_service daemon --env-file <control file>\n";
    return 2;
  }
  const std::string control_file = argv[3];
  const auto config = std::make_shared<kelvarin::config::SharedConfig>(
      kelvarin::config::NewFromEnvironment({}).config);
  const kelvarin::service::Dependencies dependencies{config, kelvarin::logging::Logger::Discard()};
  auto session = kelvarin::service::ConnectToServiceManager("stand_in_service");
  if (!session.ok()) {
    std::cerr << session.error().Message() << "\n";
    return 1;
  }
  if (ReadControl(control_file) == "fail start") {
    if (*session) (*session)->EndStart({true, kelvarin::service::kExitStartFailed});
    return 1;
  }
  const Status ran = kelvarin::service::RunDaemonAsService(
      Context::Background(), session->get(), dependencies,
      [&](const Context& ctx) { return StandInDaemon(ctx, control_file); });
  if (!ran.ok()) {
    std::cerr << ran.error().Message() << "\n";
    return 1;
  }
  return 0;
}
