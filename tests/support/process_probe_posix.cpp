/*
 * Judges liveness from two procfs reads: the state letter in stat, then the program name in
 * cmdline.
 */
#include <fstream>
#include <iterator>
#include <string>

#include "support/process_probe.hpp"

namespace kelvarin::testing {

bool ProcessIsAlive(unsigned long pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream stat_file(base + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
  // The command name may itself contain ')', so the last one counts: in "42 (a) b) S 1" the state
  // is two characters after it. No such process leaves the text empty.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return false;
  if (stat[name_end + 2] == 'Z') return false;  // ended, not yet reaped by its parent
  std::ifstream cmdline_file(base + "/cmdline");
  const std::string cmdline((std::istreambuf_iterator<char>(cmdline_file)), {});
  return cmdline.find("fake_osqueryi") != std::string::npos;
}

}  // namespace kelvarin::testing
