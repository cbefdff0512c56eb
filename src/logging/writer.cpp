#include "logging/writer.hpp"

#include "platform/standard_streams.hpp"

namespace kelvarin::logging {

namespace {

bool WriteAll(std::string_view line) {
  // One call to the system per line, so concurrent lines do not interleave.
  return platform::WriteStandardStream(platform::StandardStream::kError, line);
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
