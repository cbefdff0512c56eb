// What a log call costs: a record below the logger's level must cost next to nothing, since
// debug records sit on every query and every upload.
#include <benchmark/benchmark.h>

#include "logging/logger.hpp"
#include "logging/writer.hpp"

namespace kelvarin {
namespace {

class NullWriter final : public logging::Writer {
 public:
  Status Write(std::string_view line) override {
    benchmark::DoNotOptimize(line.data());
    return OkStatus();
  }
};

logging::LoggerPtr InfoLogger() {
  logging::LoggerOptions options;
  options.console = std::make_shared<NullWriter>();
  return logging::Logger::New("info", /*no_color=*/true, {std::make_shared<NullWriter>()},
                              std::move(options));
}

void BM_RecordBelowLevel(benchmark::State& state) {
  const logging::LoggerPtr logger = InfoLogger();
  for (auto _ : state) {
    logger->Debug()
        .Str("query", "SELECT name, version FROM programs")
        .Int("records", 1234)
        .Msg("Query executed successfully");
  }
}
BENCHMARK(BM_RecordBelowLevel);

void BM_RecordWritten(benchmark::State& state) {
  const logging::LoggerPtr logger = InfoLogger();
  for (auto _ : state) {
    logger->Info()
        .Str("query", "SELECT name, version FROM programs")
        .Int("records", 1234)
        .Msg("Query executed successfully");
  }
}
BENCHMARK(BM_RecordWritten);

}  // namespace
}  // namespace kelvarin
