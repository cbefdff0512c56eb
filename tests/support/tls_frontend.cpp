/*
 * Runs a Python script as a TLS front for a port on this machine and wraps it in an object that
 * tests can address by URL. Start launches the script with its output going to a scratch file,
 * waits for the first line, and reads from that JSON the ports and certificates. It then connects
 * to the control port and hands the folder, process and connection to the new TlsFrontend.
 */
#include "support/tls_frontend.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/path.hpp"

namespace kelvarin::testing {

namespace {

constexpr std::string_view kPython = "/usr/bin/python3";
// Key generation on a busy machine can take a while; the front reports as soon as it is ready.
constexpr auto kStartTimeout = std::chrono::seconds(60);
constexpr auto kStartPoll = std::chrono::milliseconds(20);

std::string ScriptPath() { return std::string(KELVARIN_TEST_SUPPORT_DIR) + "/tls_frontend.py"; }

// The first line the front printed, once it is complete.
Result<std::string> WaitForFirstLine(const std::string& path) {
  // A steady clock keeps the time limit right when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  for (;;) {
    // Opened afresh each round to see what was added since; a file that cannot be opened counts as
    // empty.
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    std::ostringstream content;
    if (in) content << in.rdbuf();
    const std::string text = content.str();
    // Text without a line end may be half written, so it is not returned but read again after the
    // pause.
    if (const std::size_t end = text.find('\n'); end != std::string::npos) {
      return text.substr(0, end);
    }
    // Checked only after a read, so the file is looked at once more even if the last sleep ran
    // past the deadline.
    if (std::chrono::steady_clock::now() >= deadline) {
      return Error("tls_frontend.py printed nothing within 60 s (are python3 and openssl there?)");
    }
    std::this_thread::sleep_for(kStartPoll);
  }
}

}  // namespace

Result<std::unique_ptr<TlsFrontend>> TlsFrontend::Start(std::uint16_t upstream_port) {
  if (!std::filesystem::exists(PathFromUtf8(HostProgramPath(kPython)))) {
    return Error(std::string(kPython) + " is missing: run scripts/setup.sh");
  }
  // Declared before the process, so an early return destroys the process first and then the folder
  // holding its output.
  auto scratch = std::make_unique<ScratchDir>();
  const std::string output = scratch->File("tls_frontend.out");
  Result<HostProcess> process = HostProcess::Start(
      kPython, {ScriptPath(), "--upstream-port", std::to_string(upstream_port)}, output);
  if (!process.ok()) return process.error();
  Result<std::string> line = WaitForFirstLine(output);
  if (!line.ok()) return line.error();
  // With exceptions off, invalid JSON becomes a discarded value, which is not an object and so
  // ends in the error below. A missing key in a valid object still throws from at().
  const nlohmann::json ready = nlohmann::json::parse(*line, nullptr, false);
  if (!ready.is_object()) return Error("tls_frontend.py printed \"" + *line + "\"");
  Result<Socket> control = ConnectLoopback(ready.at("control_port").get<std::uint16_t>());
  if (!control.ok()) return control.error();
  return std::make_unique<TlsFrontend>(PrivateTag{}, std::move(scratch), std::move(*process),
                                       ready.at("tls_port").get<std::uint16_t>(),
                                       Authorities{ready.at("ca_pem").get<std::string>(),
                                                   ready.at("intermediate_pem").get<std::string>()},
                                       std::move(*control));
}

TlsFrontend::TlsFrontend(PrivateTag, std::unique_ptr<ScratchDir> scratch, HostProcess process,
                         std::uint16_t port, Authorities authorities, Socket control)
    : scratch_(std::move(scratch)),
      process_(std::move(process)),
      port_(port),
      authorities_(std::move(authorities)),
      control_(std::move(control)) {}

// The port is the one the script reported; the host is the caller's choice, so one front can be
// addressed by several names.
std::string TlsFrontend::Url(std::string_view host) const {
  return "https://" + std::string(host) + ":" + std::to_string(port_);
}

}  // namespace kelvarin::testing
