/*
 * Builds the paths of an installation from a root folder and the program's name, and picks which
 * osquery shell to use. Both layouts work outward from the root: home, then bin, then the files
 * inside, each step going through the join function of its platform. Nothing here reads the
 * environment or the disk; the caller passes the roots and the existence check in.
 */
#include "service/layout.hpp"

#include <algorithm>

#include "base/strings.hpp"
#include "base/utf.hpp"

namespace kelvarin::service {

namespace {

bool IsWindowsSeparator(char c) { return c == '\\' || c == '/'; }

// Joins with exactly one backslash; forward slashes the parts bring (ProgramData=C:/ProgramData)
// become backslashes, so every path handed to Win32 or shown to the operator has one form.
std::string JoinWindows(std::string_view base, std::string_view name) {
  while (!base.empty() && IsWindowsSeparator(base.back())) base.remove_suffix(1);
  while (!name.empty() && IsWindowsSeparator(name.front())) name.remove_prefix(1);
  // Separators are trimmed only where the parts meet, so a base beginning with two slashes keeps
  // them and "//server/share" ends up as the network path "\\server\share".
  std::string joined = std::string(base) + "\\" + std::string(name);
  std::replace(joined.begin(), joined.end(), '/', '\\');
  return joined;
}

std::string JoinPosix(std::string_view base, std::string_view name) {
  while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  // The loop above leaves a lone "/" standing; dropping it here gives "/kelvarin" instead of
  // "//kelvarin".
  return (base == "/" ? std::string() : std::string(base)) + "/" + std::string(name);
}

// Covers ASCII and Latin-1 only; other characters come back unchanged.
char32_t UpperCase(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  // Latin-1 letters, without the division sign; the y with diaeresis moves to Latin Extended-A.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  // Subtracting 0x20 would give 0xDF, the sharp s, so this letter needs its own target.
  if (c == 0xFF) return 0x178;
  return c;
}

}  // namespace

std::string CapitalizeFirst(std::string_view text) {
  // There is no first character to decode in an empty text, and NormalizeBinaryName passes empty
  // pieces.
  if (text.empty()) return std::string();
  std::size_t pos = 0;
  const char32_t first = utf::DecodeNext(text, pos);
  std::string out;
  utf::AppendUtf8(out, UpperCase(first));
  // Decoding moved `pos` past the whole first character, so one of several bytes is not cut apart.
  out.append(text.substr(pos));
  return out;
}

std::string NormalizeBinaryName(std::string_view name) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dash = name.find('-', start);
    // Two dashes in a row give an empty piece that adds nothing: "a--b" splits into "a", "" and
    // "b" and becomes "AB".
    out += CapitalizeFirst(
        name.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) return out;
    start = dash + 1;
  }
}

InstallLayout WindowsLayout(std::string_view program_data, std::string_view program_files,
                            std::string_view app_name) {
  // Only an empty value selects the default; a folder that does not exist is used as given.
  const std::string root = program_data.empty() ? "C:\\ProgramData" : std::string(program_data);
  const std::string files =
      program_files.empty() ? "C:\\Program Files" : std::string(program_files);
  const std::string home = JoinWindows(root, "Kelvarin");
  const std::string bin = JoinWindows(home, "bin");
  return InstallLayout{
      .home = home,
      .bin = bin,
      .system_binary = JoinWindows(bin, NormalizeBinaryName(app_name) + ".exe"),
      .environment_file = JoinWindows(home, "collector.env"),
      .osquery_primary = JoinWindows(bin, "osqueryi.exe"),
      .osquery_fallbacks = {JoinWindows(JoinWindows(files, "osquery"), "osqueryi.exe")}};
}

// Unlike the Windows layout, keeps the program's name unchanged, and its osquery fallbacks do not
// move with the data root.
InstallLayout PosixLayout(std::string_view data_root, std::string_view app_name) {
  const std::string root = data_root.empty() ? "/var/lib" : std::string(data_root);
  const std::string home = JoinPosix(root, "kelvarin");
  const std::string bin = JoinPosix(home, "bin");
  return InstallLayout{.home = home,
                       .bin = bin,
                       .system_binary = JoinPosix(bin, app_name),
                       .environment_file = JoinPosix(home, "collector.env"),
                       .osquery_primary = JoinPosix(bin, "osqueryi"),
                       .osquery_fallbacks = {"/usr/bin/osqueryi", "/opt/osquery/bin/osqueryi"}};
}

std::string ResolveOSQueryPath(const std::string& primary,
                               const std::vector<std::string>& fallbacks,
                               const PathExists& exists) {
  if (exists(primary)) return primary;
  for (const std::string& fallback : fallbacks) {
    if (exists(fallback)) return fallback;
  }
  // The caller gets a path even when nothing was found, so a result is no proof that the file
  // exists.
  return primary;
}

}  // namespace kelvarin::service
