// The Windows Event Log as a destination of entries: an event source of the local machine,
// opened by name (RegisterEventSource) and closed when its owner goes (DeregisterEventSource).
// Systems without an Event Log refuse to open one with kErrEventLogUnsupported. An EventSource
// is move-only; Report may be called from several threads at once.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "base/handle.hpp"

namespace kelvarin::platform {

inline constexpr ErrorKind kErrEventLogUnsupported{
    "the Windows Event Log is not supported on this platform"};

enum class EventType { kInformation, kWarning, kError };

class EventSource {
 public:
  // The source need not be registered: Windows then files its entries under Application.
  static Result<EventSource> Open(std::string_view name);

  EventSource(EventSource&&) noexcept = default;
  EventSource& operator=(EventSource&&) noexcept = default;
  ~EventSource() = default;

  // One entry of category 0 whose single string is `message`.
  Status Report(EventType type, std::uint32_t event_id, std::string_view message) const;

  struct Traits {
    using Value = void*;
    static Value Invalid() { return nullptr; }
    static bool IsValid(Value value) { return value != nullptr; }
    static void Close(Value value);
  };

 private:
  explicit EventSource(void* handle) : handle_(handle) {}

  UniqueHandle<Traits> handle_;
};

}  // namespace kelvarin::platform
