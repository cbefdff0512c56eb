#include <windows.h>

#include <tlhelp32.h>

#include <mutex>

#include "base/strings.hpp"
#include "base/utf.hpp"
#include "logging/event_log_writer.hpp"
#include "platform/win_util.hpp"
#include "service/runner.hpp"

namespace kelvarin::service {

namespace {

// What the dispatcher's callbacks need; they take no pointer of ours until the control handler
// is registered, so ServiceMain finds it here. Set only while RunDaemonAsService runs.
struct Dispatch {
  std::wstring name;
  CollectorService* service = nullptr;
  SERVICE_STATUS_HANDLE status_handle = nullptr;
  std::mutex mutex;  // guards last_report
  StatusReport last_report;
};

std::mutex g_dispatch_mutex;
Dispatch* g_dispatch = nullptr;

Result<DWORD> ParentProcessId(HANDLE snapshot, DWORD pid) {
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == pid) return entry.th32ParentProcessID;
  }
  return Error("process not found");
}

Result<std::string> ProcessExeName(HANDLE snapshot, DWORD pid) {
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == pid) return utf::Narrow(entry.szExeFile);
  }
  return Error("process not found");
}

bool StartedByServiceControlManager() {
  const platform::UniqueWinHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  const Result<DWORD> parent = ParentProcessId(snapshot.get(), ::GetCurrentProcessId());
  if (!parent.ok()) return false;
  const Result<std::string> name = ProcessExeName(snapshot.get(), *parent);
  return name.ok() && strings::EqualFoldAscii(*name, "services.exe");
}

SERVICE_STATUS ToWin(const StatusReport& report) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = static_cast<DWORD>(report.state);
  status.dwControlsAccepted =
      report.accepts_stop ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwCheckPoint = report.checkpoint;
  status.dwWaitHint = report.wait_hint_ms;
  return status;
}

void Report(Dispatch& dispatch, const StatusReport& report) {
  const std::lock_guard lock(dispatch.mutex);
  dispatch.last_report = report;
  SERVICE_STATUS status = ToWin(report);
  ::SetServiceStatus(dispatch.status_handle, &status);
}

// The last touch of `dispatch`: once the system has this report, the dispatcher returns and the
// Dispatch goes away, so no lock of it may still be held.
void ReportStopped(Dispatch& dispatch, const ServiceExit& exit) {
  SERVICE_STATUS status = ToWin({ServiceState::kStopped, false, 0, 0});
  status.dwWin32ExitCode = exit.service_specific ? ERROR_SERVICE_SPECIFIC_ERROR : exit.code;
  status.dwServiceSpecificExitCode = exit.service_specific ? exit.code : 0;
  ::SetServiceStatus(dispatch.status_handle, &status);
}

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void* context) {
  auto& dispatch = *static_cast<Dispatch*>(context);
  StatusReport current;
  {
    const std::lock_guard lock(dispatch.mutex);
    current = dispatch.last_report;
  }
  dispatch.service->Control({control, current});
  return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  Dispatch* dispatch = nullptr;
  {
    const std::lock_guard lock(g_dispatch_mutex);
    dispatch = g_dispatch;
  }
  if (dispatch == nullptr) return;
  dispatch->status_handle =
      ::RegisterServiceCtrlHandlerExW(dispatch->name.c_str(), OnControl, dispatch);
  if (dispatch->status_handle == nullptr) return;
  const ServiceExit exit = dispatch->service->Execute(
      [dispatch](const StatusReport& report) { Report(*dispatch, report); });
  ReportStopped(*dispatch, exit);
}

void AttachEventLog(const Dependencies& dependencies) {
  const config::Config config = dependencies.Config->Snapshot();
  const Status attached = logging::AttachEventLogSink(
      *dependencies.Logger, config.AppName, config.LogLevel, logging::ExtraWriterPolicy::kKeep);
  if (!attached.ok()) {
    dependencies.Logger->Warn()
        .Err(attached.error())
        .Msg("failed to attach Windows Event Log sink; continuing with stderr");
  }
}

Status RunDispatcher(Dispatch& dispatch) {
  SERVICE_TABLE_ENTRYW table[] = {{dispatch.name.data(), ServiceMain}, {nullptr, nullptr}};
  {
    const std::lock_guard lock(g_dispatch_mutex);
    g_dispatch = &dispatch;
  }
  const BOOL dispatched = ::StartServiceCtrlDispatcherW(table);
  const DWORD error = ::GetLastError();
  {
    const std::lock_guard lock(g_dispatch_mutex);
    g_dispatch = nullptr;
  }
  if (!dispatched) return platform::WinError("StartServiceCtrlDispatcher", error);
  return {};
}

}  // namespace

Status RunDaemonAsService(const Context&, const Dependencies& dependencies,
                          DaemonRunner daemon_start) {
  if (!StartedByServiceControlManager()) return Error("service is not running");
  AttachEventLog(dependencies);
  CollectorService service(std::move(daemon_start), dependencies.Logger,
                           std::make_shared<SystemClock>());
  Dispatch dispatch;
  dispatch.name = utf::Widen(dependencies.Config->Snapshot().AppName);
  dispatch.service = &service;
  const Status dispatched = RunDispatcher(dispatch);
  if (service.DaemonStillRunning()) {
    // The service is reported stopped; a daemon still winding down must not outlive what it uses.
    dependencies.Logger->Error().Msg("daemon did not end after the service stopped; exiting");
    ::TerminateProcess(::GetCurrentProcess(), 0);
  }
  return dispatched;
}

}  // namespace kelvarin::service
