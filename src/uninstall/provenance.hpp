// The provenance probe: the three questions the uninstaller asks the machine to learn whether a
// package manager owns the installation. The system probe asks the real machine; tests give
// their own answers. Its operations are thread-safe.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kelvarin::uninstall {

struct ProvenanceProbe {
  // True when `program` is found on the search path and exits with status 0; a program that
  // cannot be found counts as false.
  std::function<bool(const std::string& program, const std::vector<std::string>& args)> RunSucceeds;
  // True when the file system can tell what is at `path`.
  std::function<bool(const std::string& path)> PathExists;
  // The variable's value; empty when unset.
  std::function<std::string(const std::string& name)> LookupEnv;
};

ProvenanceProbe SystemProvenanceProbe();

// `probe` with every empty operation taken from the system probe.
ProvenanceProbe WithSystemDefaults(ProvenanceProbe probe);

}  // namespace kelvarin::uninstall
