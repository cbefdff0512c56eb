/*
 * Routes console control events to the context of the live watch. The constructor stores the
 * context before registering the handler, and the destructor unregisters before clearing it; the
 * mutex guards the context because Windows runs the handler on a thread of its own.
 */
#include <mutex>
#include <optional>

#include "platform/interrupt.hpp"
#include "platform/win_util.hpp"

namespace kelvarin::platform {

namespace {

// The console control handler is process-wide, so is the context it cancels.
std::mutex g_mutex;
std::optional<Context> g_context;

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      std::lock_guard lock(g_mutex);
      if (g_context) g_context->Cancel();
      // TRUE marks the event as handled, so the default handler does not end the process on
      // Ctrl-C.
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

struct InterruptWatch::Impl {};

InterruptWatch::InterruptWatch(Context ctx) : impl_(std::make_unique<Impl>()) {
  {
    std::lock_guard lock(g_mutex);
    g_context = std::move(ctx);
  }
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

InterruptWatch::~InterruptWatch() {
  ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  std::lock_guard lock(g_mutex);
  g_context.reset();
}

}  // namespace kelvarin::platform
