#include "platform/event_log.hpp"

namespace kelvarin::platform {

// No source is ever opened here, so there is nothing to close.
void EventSource::Traits::Close(Value /*value*/) {}

Result<EventSource> EventSource::Open(std::string_view /*name*/) {
  return Error(kErrEventLogUnsupported);
}

Status EventSource::Report(EventType /*type*/, std::uint32_t /*event_id*/,
                           std::string_view /*message*/) const {
  return Error(kErrEventLogUnsupported);
}

}  // namespace kelvarin::platform
