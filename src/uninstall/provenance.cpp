/*
 * Connects the uninstaller's questions to the real machine through process, path and environment
 * calls. WithSystemDefaults lets a caller replace single operations and fills the empty ones from
 * the system probe, so that calling them does not throw std::bad_function_call.
 */
#include "uninstall/provenance.hpp"

#include "base/context.hpp"
#include "base/path.hpp"
#include "config/child_environment.hpp"
#include "platform/environment.hpp"
#include "platform/look_path.hpp"
#include "platform/process.hpp"

namespace kelvarin::uninstall {

namespace {

bool RunsToSuccess(const std::string& program, const std::vector<std::string>& args) {
  const std::optional<std::string> found = platform::LookPath(program);
  // A missing tool is an ordinary no, which lets the rules ask for dpkg-query and rpm on the same
  // machine.
  if (!found) return false;
  const Result<platform::ProcessOutput> output = platform::Execute(
      Context::Background(), platform::ProcessSpec(*found, args, config::ChildEnvironment()));
  // The order matters: the exit code may be read only once the result is known to hold an output.
  return output.ok() && output->exit_code == 0;
}

}  // namespace

ProvenanceProbe SystemProvenanceProbe() {
  return ProvenanceProbe{
      .RunSucceeds = RunsToSuccess,
      .PathExists = [](const std::string& path) { return kelvarin::PathExists(path); },
      .LookupEnv = [](const std::string& name) { return platform::GetEnvOrEmpty(name); }};
}

ProvenanceProbe WithSystemDefaults(ProvenanceProbe probe) {
  const ProvenanceProbe system = SystemProvenanceProbe();
  // An empty std::function tests false, so an operation the caller supplied is kept.
  if (!probe.RunSucceeds) probe.RunSucceeds = system.RunSucceeds;
  if (!probe.PathExists) probe.PathExists = system.PathExists;
  if (!probe.LookupEnv) probe.LookupEnv = system.LookupEnv;
  return probe;
}

}  // namespace kelvarin::uninstall
