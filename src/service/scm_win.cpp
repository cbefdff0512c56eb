/*
 * Carries out service operations through the Windows Service Control Manager and registers Event
 * Log sources in the registry. A system object opens a connection, the connection opens or creates
 * services, and each of these owns one handle that closes with it. Service manager failures are
 * read from the thread's last error and pass through ScmError, which gives two of them a kind that
 * callers can test for. Registry calls return their code directly and take a separate path.
 */
#include <windows.h>

#include <vector>

#include "base/utf.hpp"
#include "platform/os_error.hpp"
#include "platform/win_util.hpp"
#include "service/scm.hpp"

namespace kelvarin::service {

namespace {

constexpr std::wstring_view kEventLogKeyPrefix =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
// Stored with the variable unexpanded, which is why it is written as REG_EXPAND_SZ.
constexpr std::wstring_view kEventMessageFile = L"%SystemRoot%\\System32\\EventCreate.exe";

using platform::UniqueScHandle;

// Lets UniqueHandle own a registry key; null marks the empty state, and closing goes through
// RegCloseKey.
struct RegKeyTraits {
  using Value = HKEY;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value key) { return key != nullptr; }
  static void Close(Value key) { ::RegCloseKey(key); }
};
using UniqueRegKey = UniqueHandle<RegKeyTraits>;

// Keeps the system's message in each case. The two special codes also get a kind, with the numeric
// code attached as payload; other codes come back as WinSystemError made them.
Error ScmError(DWORD code) {
  Error err = platform::WinSystemError(code);
  const platform::OsErrorCode os_code{static_cast<long>(code)};
  switch (code) {
    case ERROR_SERVICE_DATABASE_LOCKED:
      return Error::WithKindAndPayload(err.Message(), kErrServiceDatabaseLocked, os_code);
    // ChangeServiceConfig2W answers this when the system does not know the requested information
    // level.
    case ERROR_INVALID_LEVEL:
      return Error::WithKindAndPayload(err.Message(), kErrSettingUnsupported, os_code);
    default:
      return err;
  }
}

// Call it straight after the failed call, since another system call may overwrite the thread's
// last error.
Error LastScmError() { return ScmError(::GetLastError()); }

// The dependency list as the system wants it: each name NUL-terminated, then one more NUL.
std::wstring DoubleNullList(const std::vector<std::string>& names) {
  // For example, {"Tcpip", "Dnscache"} becomes Tcpip, NUL, Dnscache, NUL, NUL: 16 characters. With
  // no names only the final NUL is left, which CreateServiceW reads as no dependencies.
  std::wstring list;
  for (const std::string& name : names) {
    list += utf::Widen(name);
    list.push_back(L'\0');
  }
  list.push_back(L'\0');
  return list;
}

// Works on one open service handle, which it owns. Both ways of obtaining it ask for
// SERVICE_ALL_ACCESS, so the methods here need no further opening.
class WinScmService final : public ScmService {
 public:
  explicit WinScmService(UniqueScHandle handle) : handle_(std::move(handle)) {}

  Result<ServiceState> QueryState() override {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(handle_.get(), SC_STATUS_PROCESS_INFO,
                                reinterpret_cast<BYTE*>(&status), sizeof status, &needed)) {
      return LastScmError();
    }
    // The enumerators carry the Windows numbers, so a cast is enough: SERVICE_RUNNING is 4, as is
    // kRunning.
    return static_cast<ServiceState>(status.dwCurrentState);
  }

  Result<StoredServiceConfig> QueryConfig() override {
    Result<std::vector<BYTE>> config = QueryConfigBuffer();
    if (!config.ok()) return config.error();
    // The strings lie in the same buffer behind the structure and its pointers lead into it, so
    // config must stay alive until they have been narrowed.
    const auto* stored = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(config->data());
    StoredServiceConfig result;
    result.binary_path = Narrow(stored->lpBinaryPathName);
    result.display_name = Narrow(stored->lpDisplayName);
    result.start_type = stored->dwStartType;
    // The description is not part of the basic configuration and takes a query of its own; if that
    // fails, the whole result is an error.
    Result<std::string> description = QueryDescription();
    if (!description.ok()) return description.error();
    result.description = std::move(*description);
    return result;
  }

  Status Start() override {
    // Success means the start was accepted, not that the service is running; QueryState shows the
    // progress.
    if (!::StartServiceW(handle_.get(), 0, nullptr)) return LastScmError();
    return {};
  }

  Status SendStop() override {
    SERVICE_STATUS status{};
    // Success means the stop request was delivered. The service may still be stopping, and the
    // status returned with it is dropped.
    if (!::ControlService(handle_.get(), SERVICE_CONTROL_STOP, &status)) return LastScmError();
    return {};
  }

  Status Delete() override {
    // This marks the service for deletion; the system removes the entry once the service has
    // stopped and all open handles to it are closed.
    if (!::DeleteService(handle_.get())) return LastScmError();
    return {};
  }

  Status SetDescription(std::string_view description) override {
    // A local, writable copy, because the structure takes a non-const pointer; it has to live
    // until ChangeConfig returns.
    std::wstring text = utf::Widen(description);
    SERVICE_DESCRIPTIONW info{text.data()};
    return ChangeConfig(SERVICE_CONFIG_DESCRIPTION, &info);
  }

  Status SetDelayedAutoStart(bool delayed) override {
    SERVICE_DELAYED_AUTO_START_INFO info{delayed ? TRUE : FALSE};
    return ChangeConfig(SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &info);
  }

  Status SetRecovery(const RecoveryPolicy& policy) override {
    // One restart action per delay, in order: delays of 5 s and 30 s become 5000 and 30000. The
    // system repeats the last action for further failures.
    std::vector<SC_ACTION> actions;
    for (const std::chrono::milliseconds delay : policy.restart_delays)
      actions.push_back({SC_ACTION_RESTART, static_cast<DWORD>(delay.count())});
    SERVICE_FAILURE_ACTIONSW info{};
    // The reset period is counted in seconds, while the delays above are in milliseconds.
    info.dwResetPeriod = static_cast<DWORD>(policy.reset_period.count());
    info.cActions = static_cast<DWORD>(actions.size());
    info.lpsaActions = actions.data();
    return ChangeConfig(SERVICE_CONFIG_FAILURE_ACTIONS, &info);
  }

 private:
  // The system may leave a string pointer null, as it does for a service without a description;
  // that becomes an empty string.
  static std::string Narrow(const wchar_t* text) {
    return text == nullptr ? std::string() : utf::Narrow(text);
  }

  // The type of info must match level, as the void pointer hides a mismatch from the compiler.
  Status ChangeConfig(DWORD level, void* info) {
    if (!::ChangeServiceConfig2W(handle_.get(), level, info)) return LastScmError();
    return {};
  }

  Result<std::vector<BYTE>> QueryConfigBuffer() {
    DWORD needed = 0;
    ::QueryServiceConfigW(handle_.get(), nullptr, 0, &needed);
    // The first call passes no buffer and is expected to fail with this code, leaving the required
    // byte count in needed. Any other code is a real failure.
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return LastScmError();
    std::vector<BYTE> buffer(needed);
    if (!::QueryServiceConfigW(handle_.get(),
                               reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()), needed,
                               &needed)) {
      return LastScmError();
    }
    return buffer;
  }

  // Asks for the size first and then for the data, as QueryConfigBuffer does, and narrows the text
  // before the buffer it points into goes away.
  Result<std::string> QueryDescription() {
    DWORD needed = 0;
    ::QueryServiceConfig2W(handle_.get(), SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return LastScmError();
    std::vector<BYTE> buffer(needed);
    if (!::QueryServiceConfig2W(handle_.get(), SERVICE_CONFIG_DESCRIPTION, buffer.data(), needed,
                                &needed)) {
      return LastScmError();
    }
    return Narrow(reinterpret_cast<const SERVICE_DESCRIPTIONW*>(buffer.data())->lpDescription);
  }

  UniqueScHandle handle_;
};

// Owns the manager handle and uses it to open or create services; each service gets its own
// handle.
class WinScmConnection final : public ScmConnection {
 public:
  explicit WinScmConnection(UniqueScHandle manager) : manager_(std::move(manager)) {}

  Result<std::unique_ptr<ScmService>> Open(std::string_view name) override {
    UniqueScHandle service(
        ::OpenServiceW(manager_.get(), utf::Widen(name).c_str(), SERVICE_ALL_ACCESS));
    if (!service) return LastScmError();
    return std::unique_ptr<ScmService>(std::make_unique<WinScmService>(std::move(service)));
  }

  Result<std::unique_ptr<ScmService>> Create(const ServiceDefinition& definition) override {
    const std::wstring name = utf::Widen(definition.name);
    const std::wstring display_name = utf::Widen(definition.display_name);
    const std::wstring command_line = utf::Widen(definition.command_line);
    const std::wstring dependencies = DoubleNullList(definition.dependencies);
    // The null arguments stand for no load order group, no tag, the LocalSystem account and no
    // password. The returned handle has full access, so the new service can be configured without
    // opening it again.
    UniqueScHandle service(::CreateServiceW(
        manager_.get(), name.c_str(), display_name.c_str(), SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command_line.c_str(),
        nullptr, nullptr, dependencies.c_str(), nullptr, nullptr));
    if (!service) return LastScmError();
    return std::unique_ptr<ScmService>(std::make_unique<WinScmService>(std::move(service)));
  }

 private:
  UniqueScHandle manager_;
};

// Registry functions return their error code instead of setting the last error, so LastScmError
// would not see it.
Status RegistryStatus(LSTATUS status) {
  if (status != ERROR_SUCCESS) return platform::WinSystemError(static_cast<DWORD>(status));
  return {};
}

Status SetDword(HKEY key, const wchar_t* name, DWORD value) {
  return RegistryStatus(::RegSetValueExW(key, name, 0, REG_DWORD,
                                         reinterpret_cast<const BYTE*>(&value), sizeof value));
}

Status SetExpandString(HKEY key, const wchar_t* name, std::wstring_view value) {
  // A view need not end in NUL, but the stored value should, hence the copy.
  const std::wstring text(value);
  // The size is in bytes and includes the NUL: the 37 characters of kEventMessageFile give 38 * 2
  // = 76.
  return RegistryStatus(::RegSetValueExW(key, name, 0, REG_EXPAND_SZ,
                                         reinterpret_cast<const BYTE*>(text.c_str()),
                                         static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))));
}

class WinServiceSystem final : public ServiceSystem {
 public:
  Result<std::unique_ptr<ScmConnection>> Connect() override {
    // The two nulls select the local machine and its active service database. Full access normally
    // requires an elevated administrator.
    UniqueScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return LastScmError();
    return std::unique_ptr<ScmConnection>(std::make_unique<WinScmConnection>(std::move(manager)));
  }

  Status AddEventLogSource(std::string_view name) override {
    const std::wstring path = std::wstring(kEventLogKeyPrefix) + utf::Widen(name);
    HKEY raw_key = nullptr;
    DWORD disposition = 0;
    if (Status created = RegistryStatus(
            ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_SET_VALUE, nullptr, &raw_key, &disposition));
        !created.ok()) {
      return created;
    }
    // Owned from here on, so every return below closes the key.
    const UniqueRegKey key(raw_key);
    // RegCreateKeyExW also succeeds on an existing key and only the disposition tells the
    // difference. Returning here leaves that key's values as they were.
    if (disposition == REG_OPENED_EXISTING_KEY)
      return Error(utf::Narrow(path) + " registry key already exists");
    // All three writes run in order while the list is built; the loop then returns the first
    // failure. TypesSupported becomes 1 | 2 | 4 = 7.
    for (Status step :
         {SetDword(key.get(), L"CustomSource", 1),
          SetExpandString(key.get(), L"EventMessageFile", kEventMessageFile),
          SetDword(key.get(), L"TypesSupported",
                   EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE)}) {
      if (!step.ok()) return step;
    }
    return {};
  }

  Status RemoveEventLogSource(std::string_view name) override {
    const std::wstring path = std::wstring(kEventLogKeyPrefix) + utf::Widen(name);
    // Deletes the key together with its values. A key that does not exist is reported as an error.
    return RegistryStatus(::RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str()));
  }
};

}  // namespace

std::shared_ptr<ServiceSystem> NewPlatformServiceSystem() {
  return std::make_shared<WinServiceSystem>();
}

}  // namespace kelvarin::service
