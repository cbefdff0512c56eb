/*
 * Writes entries to the Windows Event Log through a handle that Open registers and the EventSource
 * owns until Traits::Close deregisters it. Failures carry the system's last error.
 */
#include "base/utf.hpp"
#include "platform/event_log.hpp"
#include "platform/win_util.hpp"

namespace kelvarin::platform {

namespace {

WORD WinEventType(EventType type) {
  switch (type) {
    case EventType::kWarning:
      return EVENTLOG_WARNING_TYPE;
    case EventType::kError:
      return EVENTLOG_ERROR_TYPE;
    case EventType::kInformation:
      break;
  }
  // Placed after the switch instead of in a default label, so compilers can still warn about an
  // enumerator without a case.
  return EVENTLOG_INFORMATION_TYPE;
}

}  // namespace

void EventSource::Traits::Close(Value value) { ::DeregisterEventSource(value); }

Result<EventSource> EventSource::Open(std::string_view name) {
  const HANDLE handle = ::RegisterEventSourceW(nullptr, utf::Widen(name).c_str());
  if (handle == nullptr) return WinError("RegisterEventSource", ::GetLastError());
  return EventSource(handle);
}

Status EventSource::Report(EventType type, std::uint32_t event_id, std::string_view message) const {
  // Has to outlive the ReportEventW call, because strings only points into it.
  const std::wstring text = utf::Widen(message);
  const wchar_t* strings[] = {text.c_str()};
  if (!::ReportEventW(handle_.get(), WinEventType(type), 0, event_id, nullptr, 1, 0, strings,
                      nullptr)) {
    return WinError("ReportEvent", ::GetLastError());
  }
  return OkStatus();
}

}  // namespace kelvarin::platform
