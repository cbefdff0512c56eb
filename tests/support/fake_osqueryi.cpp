// A stand-in for the osquery shell. `--version` prints a version line; `--json <sql>` answers
// from a fixture: the file named by KELVARIN_FAKE_OSQUERY_FIXTURE, else fake_osqueryi.json or
// osqueryi.json next to this executable, else a small built-in set.
//
// Fixture: {"version": "...", "queries": {"<sql>": RESPONSE, ...}, "default": RESPONSE}
// RESPONSE: {"rows": <any JSON>}   print it
//           {"stdout": "text"}     print the text as is (non-JSON, empty output)
//           {"exit": N}            print nothing, exit with N
//           {"hang": true}         never finish (until killed)
//           {"allocate": true}     take and touch memory until killed (at 2 GiB it stops taking
//                                  more and waits: a broken limit fails a test, not the machine)
//           {"spin": true}         burn CPU without end (until killed)
//           {"generate": {"rows": N, "columns": C}}
//                                  print N rows of C text columns (10 by default) as osquery
//                                  would, row by row, without holding them
//           {"hang_seconds": S}    after printing the rest, wait S seconds and exit 0 (a child
//                                  that outlives a killed agent for a while)
//           {"echo": true}         print [{"argument": "<the SQL argument exactly>"}]
//           {"environment": true}  print [{"name": "<variable>", "value": "<value>"}, ...]
// Any response may also carry, done first in this order (before "exit" or "hang"):
//   "touch": "<path>"                  create that file, so a test can tell whether the program
//                                      ran at all
//   "write_environment_to": "<path>"   write the environment as one JSON object of names to
//                                      values to that file (for a child whose output nobody reads)
//   "pid_to": "<path>"                 write this process's id (decimal) to that file
// The last two appear whole: each file is written beside and renamed into place.
//
// A copy of this program may carry its own version line at the end of the file (see
// stand_in_osquery.hpp), which `--version` prints instead of the fixture's: several copies with
// different versions can then sit side by side, and the version moves with the file.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_writer.hpp"
#include "base/path.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "support/stand_in_version.hpp"

namespace {

using kelvarin::PathFromUtf8;
using nlohmann::json;

const char* const kBuiltInFixture = R"({
  "version": "osqueryi version 5.19.0",
  "queries": {
    "SELECT uuid AS device_id, hostname AS device_name FROM system_info":
      {"rows": [{"device_id": "4C4C4544-0042-3510-8054-B7C04F4E3332", "device_name": "fake-host"}]},
    "SELECT name, version, platform FROM os_version":
      {"rows": [{"name": "Microsoft Windows 11 Pro", "version": "10.0.22631", "platform": "windows"}]}
  },
  "default": {"rows": []}
})";

std::string ReadFile(const std::string& path) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string FixtureText() {
  if (auto path = kelvarin::platform::GetEnv("KELVARIN_FAKE_OSQUERY_FIXTURE");
      path && !path->empty()) {
    return ReadFile(*path);
  }
  if (auto self = kelvarin::platform::ExecutablePath(); self.ok()) {
    const auto dir = PathFromUtf8(*self).parent_path();
    for (const char* name : {"fake_osqueryi.json", "osqueryi.json"}) {
      const std::string text = ReadFile(kelvarin::PathToUtf8(dir / name));
      if (!text.empty()) return text;
    }
  }
  return kBuiltInFixture;
}

// The version line appended to this executable, if any.
std::optional<std::string> OwnVersionLine() {
  auto self = kelvarin::platform::ExecutablePath();
  if (!self.ok()) return std::nullopt;
  const std::string text = ReadFile(*self);
  // The file's last line, with the line end that opens it: the marker, then the version.
  if (text.size() < 2 || !text.ends_with('\n')) return std::nullopt;
  const std::size_t opening = text.rfind('\n', text.size() - 2);
  if (opening == std::string::npos) return std::nullopt;
  const std::string last = text.substr(opening, text.size() - 1 - opening);
  const std::string marker = kelvarin::testing::kStandInVersionMarker;
  if (!last.starts_with(marker)) return std::nullopt;
  return last.substr(marker.size());
}

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// osquery's pretty-printed layout: one row per line, columns in name order.
void Generate(const json& spec) {
  const std::int64_t rows = spec.value("rows", std::int64_t{0});
  const int columns = spec.value("columns", 10);
  std::string out = "[\n";
  for (std::int64_t row = 0; row < rows; ++row) {
    out += "  {";
    for (int column = 0; column < columns; ++column) {
      if (column > 0) out += ", ";
      out += "\"column_" + std::to_string(column) + "\": \"C:\\\\Programs\\\\Vendor " +
             std::to_string(row) + "\\\\app-" + std::to_string(column) + "\"";
    }
    out += row + 1 < rows ? "},\n" : "}\n";
    if (out.size() >= 1 << 16) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  out += "]\n";
  Print(out);
}

// Writes `text` to `path` so that a reader waiting for the file never sees part of it.
void WriteWhole(const std::string& path, const std::string& text) {
  const std::string partial = path + ".partial";
  std::ofstream(PathFromUtf8(partial), std::ios::binary) << text;
  std::error_code failed;
  std::filesystem::rename(PathFromUtf8(partial), PathFromUtf8(path), failed);
  if (failed)
    std::fprintf(stderr, "fake osqueryi: write %s: %s\n", path.c_str(), failed.message().c_str());
}

std::string EnvironmentJson() {
  json variables = json::object();
  for (const auto& [name, value] : kelvarin::platform::EnvironmentSnapshot()) {
    variables[name] = value;
  }
  return kelvarin::json::Dump(variables);
}

[[noreturn]] void AllocateWithoutEnd() {
  constexpr std::size_t kStep = 8 * 1024 * 1024;
  constexpr std::size_t kMostSteps = 256;
  std::vector<std::unique_ptr<char[]>> held;
  for (;;) {
    if (held.size() == kMostSteps) {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    held.push_back(std::make_unique<char[]>(kStep));
    std::memset(held.back().get(), 1, kStep);  // resident, not only reserved
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

[[noreturn]] void SpinWithoutEnd() {
  volatile std::uint64_t counter = 0;
  for (;;) counter = counter + 1;
}

int Answer(const json& response, const std::string& sql) {
  if (response.contains("touch")) {
    std::ofstream(PathFromUtf8(response["touch"].get<std::string>())) << "ran\n";
  }
  if (response.contains("write_environment_to")) {
    WriteWhole(response["write_environment_to"].get<std::string>(), EnvironmentJson());
  }
  if (response.contains("pid_to")) {
    WriteWhole(response["pid_to"].get<std::string>(),
               std::to_string(kelvarin::platform::CurrentProcessId()));
  }
  if (response.contains("exit")) return response["exit"].get<int>();
  if (response.value("hang", false)) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (response.value("allocate", false)) AllocateWithoutEnd();
  if (response.value("spin", false)) SpinWithoutEnd();
  if (response.value("echo", false)) {
    Print(kelvarin::json::Dump(json::array({json{{"argument", sql}}})) + "\n");
  } else if (response.value("environment", false)) {
    json rows = json::array();
    for (const auto& [name, value] : kelvarin::platform::EnvironmentSnapshot())
      rows.push_back(json{{"name", name}, {"value", value}});
    Print(kelvarin::json::Dump(rows) + "\n");
  } else if (response.contains("stdout")) {
    Print(response["stdout"].get<std::string>());
  } else if (response.contains("generate")) {
    Generate(response["generate"]);
  } else {
    Print(kelvarin::json::Dump(response.value("rows", json::array())) + "\n");
  }
  if (response.contains("hang_seconds")) {
    std::this_thread::sleep_for(std::chrono::seconds(response["hang_seconds"].get<int>()));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = kelvarin::platform::ProcessArguments(argc, argv);
  try {
    const json fixture = json::parse(FixtureText());
    if (args.size() == 2 && args[1] == "--version") {
      const std::optional<std::string> own = OwnVersionLine();
      Print(own.value_or(fixture.value("version", std::string("osqueryi version 5.19.0"))) + "\n");
      return 0;
    }
    if (args.size() != 3 || args[1] != "--json") {
      std::fputs("usage: osqueryi --json <sql> | --version\n", stderr);
      return 1;
    }
    const std::string& sql = args[2];
    const json& queries = fixture.contains("queries") ? fixture["queries"] : json::object();
    if (queries.contains(sql)) return Answer(queries[sql], sql);
    return Answer(fixture.value("default", json{{"rows", json::array()}}), sql);
  } catch (const json::exception& e) {
    std::fprintf(stderr, "fake osqueryi: bad fixture: %s\n", e.what());
    return 2;
  }
}
