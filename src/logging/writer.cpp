#include "logging/writer.hpp"

#include <cstdio>

namespace kelvarin::logging {

namespace {

bool WriteAll(std::string_view line) {
  // stdio locks the stream for each call, so concurrent lines do not interleave.
  const std::size_t written = std::fwrite(line.data(), 1, line.size(), stderr);
  return std::fflush(stderr) == 0 && written == line.size();
}

class StderrWriter final : public Writer {
 public:
  Status Write(std::string_view line) override {
    if (!WriteAll(line)) return Error("write to standard error failed");
    return OkStatus();
  }
};

}  // namespace

std::shared_ptr<Writer> NewStderrWriter() { return std::make_shared<StderrWriter>(); }

void WriteToStderr(std::string_view line) { static_cast<void>(WriteAll(line)); }

}  // namespace kelvarin::logging
