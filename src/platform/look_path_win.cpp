/*
 * Builds the file names to try from the given name and PATHEXT, then looks for each of them in
 * every PATH directory in turn. Directory order outranks extension order: a .cmd in an earlier
 * directory beats an .exe in a later one.
 */
#include <windows.h>

#include <vector>

#include "base/path.hpp"
#include "base/strings.hpp"
#include "base/utf.hpp"
#include "platform/environment.hpp"
#include "platform/look_path.hpp"

namespace kelvarin::platform {

namespace {

bool IsFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(utf::Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::vector<std::string> Extensions() {
  std::string text = GetEnvOrEmpty("PATHEXT");
  if (text.empty()) text = ".COM;.EXE;.BAT;.CMD";
  std::vector<std::string> extensions;
  for (const std::string_view extension : strings::Split(text, ';')) {
    // Lower case here also shows in the result, where an added extension reads .exe even if
    // PATHEXT says .EXE.
    if (!extension.empty()) extensions.push_back(strings::ToLowerAscii(extension));
  }
  return extensions;
}

// The name as given when it already ends in an executable extension, then with each extension.
std::vector<std::string> Candidates(std::string_view name) {
  // With the default extensions, "tool.exe" gives tool.exe, then tool.exe.com, tool.exe.exe and so
  // on; plain "tool" is not tried without an extension.
  std::vector<std::string> names;
  const std::vector<std::string> extensions = Extensions();
  for (const std::string& extension : extensions) {
    if (strings::EndsWithIgnoringAsciiCase(name, extension)) names.emplace_back(name);
  }
  for (const std::string& extension : extensions) names.push_back(std::string(name) + extension);
  return names;
}

}  // namespace

std::optional<std::string> LookPath(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::vector<std::string> names = Candidates(name);
  const std::string path = GetEnvOrEmpty("PATH");
  for (const std::string_view directory : strings::Split(path, ';')) {
    // An empty entry is skipped here and does not stand for the current directory.
    if (directory.empty()) continue;
    for (const std::string& candidate_name : names) {
      const std::string candidate = JoinPath(directory, candidate_name);
      if (IsFile(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace kelvarin::platform
