// The collection path's in-memory work: osquery's whole output parsed in one piece, and a
// catalog's results encoded as one JSON text before the single write of the result file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "models/json_codec.hpp"
#include "models/records.hpp"

namespace kelvarin {
namespace {

constexpr int kColumns = 10;

// Rows shaped like osquery's --json output: an array of objects with text values.
std::string OsqueryOutput(std::int64_t rows) {
  nlohmann::json output = nlohmann::json::array();
  for (std::int64_t row = 0; row < rows; ++row) {
    nlohmann::json object = nlohmann::json::object();
    for (int column = 0; column < kColumns; ++column) {
      object["column_" + std::to_string(column)] =
          "C:\\Program Files\\Vendor " + std::to_string(row) + "\\app-" + std::to_string(column);
    }
    output.push_back(std::move(object));
  }
  return output.dump(2);
}

void BM_ParseOsqueryOutput(benchmark::State& state) {
  const std::string text = OsqueryOutput(state.range(0));
  for (auto _ : state) {
    nlohmann::json parsed = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["rows"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ParseOsqueryOutput)->Arg(100)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_EncodeResultBatch(benchmark::State& state) {
  models::QueryResultBatch batch;
  batch.Identifier = models::SystemIdentifier{
      "4C4C4544-0042", "DESKTOP-01", "windows", {"Microsoft Windows 11 Pro", "10.0.22631"}};
  batch.CatalogName = "inventory";
  models::QueryResult result;
  result.SQLQuery = "SELECT * FROM programs";
  result.QueryName = "programs";
  result.Timestamp = std::chrono::system_clock::now();
  result.Data = nlohmann::json::parse(OsqueryOutput(state.range(0)));
  batch.Results.push_back(std::move(result));
  std::size_t encoded_size = 0;
  for (auto _ : state) {
    const std::string encoded = models::ToJson(batch);
    encoded_size = encoded.size();
    benchmark::DoNotOptimize(encoded.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(encoded_size));
  state.counters["file_bytes"] = static_cast<double>(encoded_size);
}
BENCHMARK(BM_EncodeResultBatch)->Arg(100)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvarin
