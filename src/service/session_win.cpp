/*
 * Connects a process started by the Service Control Manager to it and carries the service from
 * start to stop. Three threads take part: the caller's, a dispatcher thread blocked in
 * StartServiceCtrlDispatcherW, and the service thread on which the system calls ServiceMain.
 * Connect waits until the control handler is registered; the service thread then reports a pending
 * start until Serve or EndStart decides it through pending_. Reporting STOPPED lets the dispatcher
 * return, and joining its thread is how the caller learns that the service is over.
 */
#include <windows.h>

#include <tlhelp32.h>

#include <future>
#include <mutex>
#include <thread>

#include "base/strings.hpp"
#include "base/utf.hpp"
#include "platform/win_util.hpp"
#include "service/pending_start.hpp"
#include "service/session.hpp"

namespace kelvarin::service {

namespace {

// What the dispatcher's callbacks reach: ServiceMain takes no pointer of ours, so it finds the
// session here. Set only while a session's dispatcher runs; one per process.
class WindowsServiceSession;
std::mutex g_session_mutex;
WindowsServiceSession* g_session = nullptr;

Result<PROCESSENTRY32W> FindProcess(HANDLE snapshot, DWORD pid) {
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == pid) return entry;
  }
  return Error("process not found");
}

SERVICE_STATUS ToWin(const StatusReport& report) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = static_cast<DWORD>(report.state);
  // Stop and shutdown are accepted together or not at all. A pending report with checkpoint 3
  // becomes state 2, no controls, checkpoint 3 and hint 10000.
  status.dwControlsAccepted =
      report.accepts_stop ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwCheckPoint = report.checkpoint;
  status.dwWaitHint = report.wait_hint_ms;
  return status;
}

class WindowsServiceSession final : public ServiceSession {
 public:
  explicit WindowsServiceSession(std::string_view name)
      : name_(utf::Widen(name)), pending_(std::make_shared<SystemClock>()) {}

  ~WindowsServiceSession() override {
    // Does nothing if the start was already decided; otherwise it releases a service thread still
    // in Wait, without which the join could block forever.
    pending_.Fail({});
    if (dispatcher_.joinable()) dispatcher_.join();
  }

  // Starts the dispatcher on a thread of its own and waits until the service's thread has
  // registered its control handler, or the dispatcher has failed.
  Status Connect() {
    std::future<Status> connected = connected_.get_future();
    {
      const std::lock_guard lock(g_session_mutex);
      if (g_session != nullptr) return Error("a service session is already connected");
      // Set before the dispatcher starts, because ServiceMain may run at once and looks the
      // session up here.
      g_session = this;
    }
    dispatcher_ = std::thread([this] { Dispatch(); });
    return connected.get();
  }

  Status Serve(CollectorService& service) override {
    pending_.HandOver(service);
    // The dispatcher returns after STOPPED is reported; only then may dispatched_ be read.
    if (dispatcher_.joinable()) dispatcher_.join();
    return dispatched_;
  }

  void EndStart(ServiceExit exit) override {
    pending_.Fail(exit);
    if (dispatcher_.joinable()) dispatcher_.join();
  }

  static void WINAPI ServiceMain(DWORD, wchar_t**) {
    WindowsServiceSession* session = nullptr;
    {
      const std::lock_guard lock(g_session_mutex);
      session = g_session;
    }
    if (session != nullptr) session->Run();
  }

 private:
  void Dispatch() {
    // The null entry ends the table. The system ignores the name for a service that has a process
    // to itself.
    SERVICE_TABLE_ENTRYW table[] = {{name_.data(), ServiceMain}, {nullptr, nullptr}};
    const BOOL dispatched = ::StartServiceCtrlDispatcherW(table);
    // Read before the mutex is taken, since later calls could overwrite it.
    const DWORD error = ::GetLastError();
    {
      const std::lock_guard lock(g_session_mutex);
      g_session = nullptr;
    }
    if (!dispatched) {
      dispatched_ = platform::WinError("StartServiceCtrlDispatcher", error);
      // Releases Connect when the dispatcher fails before ServiceMain ran; otherwise the flag in
      // Connected makes this a no-op.
      Connected(dispatched_);
    }
  }

  void Run() {
    status_handle_ = ::RegisterServiceCtrlHandlerExW(name_.c_str(), OnControl, this);
    if (status_handle_ == nullptr) {
      Connected(platform::WinError("RegisterServiceCtrlHandlerEx", ::GetLastError()));
      return;
    }
    Connected({});
    const auto send = [this](const StatusReport& report) { Report(report); };
    // Blocks here, sending checkpoints, until HandOver or Fail. A null service means the start
    // failed, and the exit in the outcome is reported directly.
    const PendingStart::Outcome outcome = pending_.Wait(send);
    ServiceExit exit = outcome.exit;
    if (outcome.service != nullptr) {
      {
        // Published before Execute, so that controls arriving from now on go to the service
        // instead of the start-up answer.
        const std::lock_guard lock(mutex_);
        service_ = outcome.service;
      }
      exit = outcome.service->Execute(send);
    }
    ReportStopped(exit);
  }

  void Connected(Status status) {
    const std::lock_guard lock(mutex_);
    // Both the service thread and the dispatcher can get here, and setting a promise twice throws.
    if (connected_reported_) return;
    connected_reported_ = true;
    connected_.set_value(std::move(status));
  }

  static DWORD WINAPI OnControl(DWORD control, DWORD, void*, void* context) {
    auto& session = *static_cast<WindowsServiceSession*>(context);
    CollectorService* service = nullptr;
    StatusReport current;
    {
      // Copies what is needed and releases the lock before going on: Report takes the same mutex,
      // which is not recursive.
      const std::lock_guard lock(session.mutex_);
      service = session.service_;
      current = session.last_report_;
    }
    if (service != nullptr) {
      service->Control({control, current});
      return NO_ERROR;
    }
    // Starting: only an interrogation is answered; nothing is accepted yet.
    if (control != SERVICE_CONTROL_INTERROGATE) return ERROR_CALL_NOT_IMPLEMENTED;
    session.Report(current);
    return NO_ERROR;
  }

  void Report(const StatusReport& report) {
    const std::lock_guard lock(mutex_);
    // Drops late reports, so that nothing follows STOPPED.
    if (stopped_) return;
    last_report_ = report;
    SERVICE_STATUS status = ToWin(report);
    ::SetServiceStatus(status_handle_, &status);
  }

  // Once the system has this report the dispatcher returns and the session may go, so nothing
  // of it is touched after, not even a lock.
  void ReportStopped(const ServiceExit& exit) {
    SERVICE_STATUS status = ToWin({ServiceState::kStopped, false, 0, 0});
    // A service-specific code travels in the second field: {true, 2} gives
    // ERROR_SERVICE_SPECIFIC_ERROR and 2, while {false, 5} gives 5 and 0.
    status.dwWin32ExitCode = exit.service_specific ? ERROR_SERVICE_SPECIFIC_ERROR : exit.code;
    status.dwServiceSpecificExitCode = exit.service_specific ? exit.code : 0;
    SERVICE_STATUS_HANDLE handle = nullptr;
    {
      const std::lock_guard lock(mutex_);
      // From here a late control no longer reaches the service.
      service_ = nullptr;
      stopped_ = true;
      handle = status_handle_;
    }
    ::SetServiceStatus(handle, &status);
  }

  std::wstring name_;
  PendingStart pending_;
  std::promise<Status> connected_;
  Status dispatched_;  // written by the dispatcher thread, read after joining it

  std::mutex mutex_;  // guards the members below
  bool connected_reported_ = false;
  bool stopped_ = false;
  SERVICE_STATUS_HANDLE status_handle_ = nullptr;
  CollectorService* service_ = nullptr;
  StatusReport last_report_;

  std::thread dispatcher_;  // last: joined before the members it uses go
};

}  // namespace

bool StartedByServiceManager() {
  const platform::UniqueWinHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  // If the processes cannot be listed, the answer is no, and the program goes on as if started by
  // hand.
  if (!snapshot) return false;
  const Result<PROCESSENTRY32W> self = FindProcess(snapshot.get(), ::GetCurrentProcessId());
  if (!self.ok()) return false;
  // The same snapshot serves both lookups: our own entry gives the parent's id, and the parent's
  // entry gives its file name.
  const Result<PROCESSENTRY32W> parent = FindProcess(snapshot.get(), self->th32ParentProcessID);
  return parent.ok() && strings::EqualFoldAscii(utf::Narrow(parent->szExeFile), "services.exe");
}

Result<std::unique_ptr<ServiceSession>> ConnectToServiceManager(std::string_view name) {
  // A null session without an error tells the caller that this is an ordinary run.
  if (!StartedByServiceManager()) return std::unique_ptr<ServiceSession>();
  auto session = std::make_unique<WindowsServiceSession>(name);
  // On failure the session is destroyed on return, which also joins a dispatcher thread that was
  // started.
  if (Status connected = session->Connect(); !connected.ok()) return connected.error();
  return std::unique_ptr<ServiceSession>(std::move(session));
}

}  // namespace kelvarin::service
