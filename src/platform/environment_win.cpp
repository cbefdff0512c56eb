/*
 * Serves callers in UTF-8 while asking Windows in UTF-16, widening names on the way in and
 * narrowing results on the way out. Variables are read from the process's environment and written
 * through the C runtime, which updates both copies. Memory the system allocates is handed to an
 * owning object at once, so early returns release it too.
 */
#include <windows.h>

#include <shellapi.h>
#include <stdlib.h>

#include "base/utf.hpp"
#include "platform/environment.hpp"
#include "platform/os_error.hpp"
#include "platform/win_util.hpp"

namespace kelvarin::platform {

namespace {

// Lets UniqueHandle own the block from GetEnvironmentStringsW, which has to be given back with
// FreeEnvironmentStringsW.
struct EnvironmentBlockTraits {
  using Value = wchar_t*;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value block) { return block != nullptr; }
  static void Close(Value block) { ::FreeEnvironmentStringsW(block); }
};

}  // namespace

// The system's own ordinal, case-insensitive comparison, which is also the order CreateProcess
// expects of an environment block.
bool EnvironmentNameLess::operator()(std::string_view left, std::string_view right) const {
  const std::wstring wide_left = utf::Widen(left);
  const std::wstring wide_right = utf::Widen(right);
  // TRUE ignores case. Names that differ only in case are then not less than each other either way
  // round, so the map treats them as one key and keeps the spelling inserted first.
  return ::CompareStringOrdinal(wide_left.data(), static_cast<int>(wide_left.size()),
                                wide_right.data(), static_cast<int>(wide_right.size()),
                                TRUE) == CSTR_LESS_THAN;
}

std::vector<std::string> ProcessArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  // The pointers and the strings they lead to are one allocation, so one release frees them all;
  // the arguments must be copied out before that.
  const UniqueLocalMemory owned(reinterpret_cast<HLOCAL>(wide));
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(utf::Narrow(wide[i]));
  return args;
}

EnvironmentMap EnvironmentSnapshot() {
  EnvironmentMap snapshot;
  const UniqueHandle<EnvironmentBlockTraits> block(::GetEnvironmentStringsW());
  if (!block) return snapshot;
  // The block is a run of null-terminated strings closed by an empty one: "A=1", "B=2", "" gives
  // two entries and then stops.
  for (const wchar_t* entry = block.get(); *entry != L'\0';) {
    const std::wstring_view text(entry);
    // Advanced before the checks below, so that skipping an entry cannot leave the loop on it for
    // ever.
    entry += text.size() + 1;
    // Entries such as "=C:=C:\dir" describe drive directories, not variables.
    const std::size_t equals = text.find(L'=', 1);
    if (text.front() == L'=' || equals == std::wstring_view::npos) continue;
    snapshot.emplace(utf::Narrow(text.substr(0, equals)), utf::Narrow(text.substr(equals + 1)));
  }
  return snapshot;
}

std::optional<std::string> GetEnv(std::string_view name) {
  const std::wstring wide_name = utf::Widen(name);
  // Without a buffer the call returns the size including the terminator, and with one the length
  // without it: for "abc" needed is 4 and written is 3, so the resize below drops the extra null.
  const DWORD needed = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(needed, L'\0');
  const DWORD written = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
  value.resize(written);
  return utf::Narrow(value);
}

std::string GetEnvOrEmpty(std::string_view name) { return GetEnv(name).value_or(""); }

// The C runtime keeps its own copy of the environment (read by getenv); _wputenv_s changes
// that copy and the process's, so both readers agree.
Status SetEnv(std::string_view name, std::string_view value) {
  if (value.empty()) return UnsetEnv(name);
  if (::_wputenv_s(utf::Widen(name).c_str(), utf::Widen(value).c_str()) != 0) {
    return Error("set environment variable " + std::string(name) + ": invalid name or value");
  }
  return {};
}

Status UnsetEnv(std::string_view name) {
  // An empty value is how _wputenv_s is told to remove a variable, which is why SetEnv passes
  // empty values on to here.
  if (::_wputenv_s(utf::Widen(name).c_str(), L"") != 0) {
    return Error("unset environment variable " + std::string(name) + ": invalid name");
  }
  return {};
}

std::string TempDir() {
  wchar_t buffer[MAX_PATH + 2] = {};
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  // GetTempPathW ends the path with a backslash. The loop below turns "C:\Temp\" into "C:\Temp"
  // but stops at three characters, so that a drive root stays "C:\".
  std::wstring path(buffer, length);
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return utf::Narrow(path);
}

Result<std::string> ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return LastOsError("GetModuleFileName");
    // A buffer that is too small is filled with a cut-off path and its own size is returned, so
    // only a smaller length proves the path complete. Otherwise the buffer doubles, 260 to 520 to
    // 1040, and the call is repeated.
    if (length < buffer.size()) {
      buffer.resize(length);
      return utf::Narrow(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::string> HostName() {
  wchar_t buffer[256] = {};
  DWORD size = 255;
  if (!::GetComputerNameExW(ComputerNameDnsHostname, buffer, &size)) {
    return LastOsError("GetComputerNameEx");
  }
  return utf::Narrow(std::wstring_view(buffer, size));
}

std::string_view OperatingSystemName() { return "windows"; }
std::string_view ArchitectureName() { return "amd64"; }

}  // namespace kelvarin::platform
