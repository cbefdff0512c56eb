/*
 * Hands a child over between owners, leaving -1 behind.
 */
#include <utility>

#include "support/host_process.hpp"

namespace kelvarin::testing {

HostProcess::HostProcess(HostProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

HostProcess& HostProcess::operator=(HostProcess&& other) noexcept {
  if (this != &other) {
    // Its destructor deals with the old child after pid_ is replaced.
    HostProcess discarded(std::move(*this));
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

}  // namespace kelvarin::testing
