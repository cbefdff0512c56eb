/*
 * Waits for the context alone and reports no hang-up, so Impl has nothing to hold.
 */
#include "platform/hangup.hpp"

namespace kelvarin::platform {

struct HangupWatch::Impl {};

HangupWatch::HangupWatch() : impl_(std::make_unique<Impl>()) {}
HangupWatch::~HangupWatch() = default;

bool HangupWatch::Wait(const Context& ctx) {
  ctx.Wait();
  return false;
}

}  // namespace kelvarin::platform
