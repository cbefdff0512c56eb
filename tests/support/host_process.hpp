// Runs a program of the machine the tests run on, in the background, with its standard output
// going to a file: a native program for the Linux build, a Unix program of the host for the
// Windows build under Wine (whose CreateProcess starts those too, though without a usable
// process handle). The program must end by itself; on POSIX the child is reaped when the
// HostProcess is destroyed. Not copyable; one owner.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kelvarin::testing {

// How this build's processes name a host program: the path itself on POSIX, the Z: drive path
// under Wine ("/usr/bin/python3" is "Z:\usr\bin\python3").
std::string HostProgramPath(std::string_view unix_path);

class HostProcess {
 public:
  HostProcess() = default;
  HostProcess(HostProcess&& other) noexcept;
  HostProcess& operator=(HostProcess&& other) noexcept;
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;
  // POSIX: waits a bounded time for the child to end, then kills it.
  ~HostProcess();

  // Standard input and standard error are the null device; arguments are passed unchanged.
  static Result<HostProcess> Start(std::string_view unix_program,
                                   const std::vector<std::string>& args,
                                   const std::string& stdout_path);

 private:
  explicit HostProcess(std::intptr_t pid) : pid_(pid) {}
  std::intptr_t pid_ = -1;  // POSIX child to reap; -1 when there is none
};

}  // namespace kelvarin::testing
