#include "app/run.hpp"

#include <chrono>
#include <iostream>

#include "app/actions.hpp"
#include "app/command_table.hpp"
#include "app/state.hpp"
#include "config/config.hpp"
#include "platform/interrupt.hpp"
#include "platform/local_time.hpp"

namespace kelvarin::app {

int Main(const std::vector<std::string>& args) {
  const AppInfo info = BuildAppInfo();
  config::BindResult bound = config::New();
  if (!bound.status.ok()) {
    std::cout << bound.status.error().Message() << "\n";
    return 1;
  }
  const std::unique_ptr<State> state = State::New(std::move(bound.config), info);
  state->Issuers.SetAllowedIssuers(BuildTrustedIssuers());
  state->Argv0 = args.empty() ? "" : args.front();

  const Context root = Context::Background();
  const platform::InterruptWatch interrupts(root);
  const Status status =
      RunCommandLine(root, *state, args, ProductionHandlers(), std::cout, std::cerr);
  if (!status.ok()) {
    std::cerr << platform::LocalSlashDateTime(state->Clock->WallNow()) << " "
              << status.error().Message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace kelvarin::app
