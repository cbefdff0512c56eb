#include "platform/process.hpp"

#include <cstdio>

#include "platform/process_checks.hpp"

namespace kelvarin::platform {

Error ExitStatusError(unsigned long code) {
  char buffer[48];
  if (code >= 65536) {
    std::snprintf(buffer, sizeof buffer, "exit status 0x%lx", code);
  } else {
    std::snprintf(buffer, sizeof buffer, "exit status %lu", code);
  }
  return Error::WithPayload(buffer, ExitStatus{code});
}

Result<std::string> RunProcess(const Context& ctx, const ProcessSpec& spec) {
  std::string output;
  const Status ran = StreamProcess(ctx, spec, [&output](ByteSource& source) {
    Result<std::string> all = ReadAllOf(source);
    if (all.ok()) output = std::move(*all);
  });
  if (!ran.ok()) return ran.error();
  return output;
}

Status CheckSpec(const ProcessSpec& spec, StartKind kind) {
  const auto refused = [&spec](const std::string& why) {
    return Error("start " + spec.program + ": " + why);
  };
  if (spec.raw_command_line && !spec.args.empty()) {
    return refused("a raw command line takes no separate arguments");
  }
  if (spec.capture_stderr && kind != StartKind::kCaptured) {
    return refused("only Execute captures standard error");
  }
  if (spec.ends_with_agent && kind == StartKind::kDetached) {
    return refused("a detached child cannot end with the agent");
  }
  if (spec.limits.Any() && !spec.ends_with_agent) {
    return refused("limits are for a child that ends with the agent");
  }
  return {};
}

std::string QuoteWindowsArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled, and the quote itself is escaped.
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  // Backslashes before the closing quote are doubled so it is not escaped.
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string BuildWindowsCommandLine(const std::string& program,
                                    const std::vector<std::string>& args) {
  // The program name is parsed by simpler rules: quotes delimit it, backslashes are literal.
  std::string line = '"' + program + '"';
  for (const auto& arg : args) {
    line += ' ';
    line += QuoteWindowsArgument(arg);
  }
  return line;
}

}  // namespace kelvarin::platform
