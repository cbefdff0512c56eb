// The removal after exit from /bin/sh, with the path as an argument the shell never parses.
#include "config/child_environment.hpp"
#include "footprint/delete_after_exit.hpp"

namespace kelvarin::footprint {

Result<platform::ProcessSpec> DeleteAfterExitSpec(const std::string& path, bool /*folder*/,
                                                  int delay_seconds) {
  return platform::ProcessSpec{
      "/bin/sh",
      {"-c", "sleep \"$1\"; rm -rf -- \"$2\"", "sh", std::to_string(delay_seconds), path},
      config::ChildEnvironment()};
}

}  // namespace kelvarin::footprint
