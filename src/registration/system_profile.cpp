/*
 * Reads the machine's hardware and operating system details with two osquery queries and posts
 * them to the backend as one record. RegisterAgent calls CollectSystemInfo, which turns each
 * result back into JSON, parses it into typed rows and takes the first row of each table. A failed
 * query, an unreadable row or an unsuccessful answer ends the registration. Once the backend has
 * reported success, a body that cannot be parsed is only logged.
 */
#include <nlohmann/json.hpp>

#include "backend/requester.hpp"
#include "models/json_codec.hpp"
#include "osquery/executor.hpp"
#include "registration/registration.hpp"

namespace kelvarin::registration {

namespace {

models::QueryConfig ProfileQuery(std::string sql, std::string name) {
  models::QueryConfig query;
  query.Query = std::move(sql);
  query.QueryName = std::move(name);
  // Both tables are wanted wherever the agent runs, so the query is allowed on all three systems.
  query.AllowedOS = {"linux", "darwin", "windows"};
  return query;
}

// The rows of a result, read back from its JSON as `parse` reads them.
template <typename Row>
Result<std::vector<Row>> RowsOf(const models::QueryResult& result, const std::string& table,
                                Result<std::vector<Row>> (*parse)(std::string_view)) {
  // No data counts as no rows, not as an error; the fields filled from this table then stay empty.
  if (result.Data.is_null()) return std::vector<Row>{};
  std::string json;
  try {
    json = result.Data.dump();
  } catch (const nlohmann::json::exception& e) {  // text that is not UTF-8
    return Error("failed to marshal " + table + " data: " + e.what());
  }
  Result<std::vector<Row>> rows = parse(json);
  if (!rows.ok()) return Wrap("failed to unmarshal " + table + " data", rows.error());
  return rows;
}

}  // namespace

Result<models::SystemRegistrationInfo> Registration::CollectSystemInfo(const Context& ctx) const {
  // Checked first, so the operator reads the missing path instead of the error of a query that
  // could not start.
  if (!Footprint->Files().Inspect(OSQueryPath).ok())
    return Error("osquery binary not found at " + OSQueryPath);
  const osquery::Executor executor{OSQueryPath, Logger, OSQueryRunner, Clock};
  const models::QueryResult system =
      executor.ExecuteQuery(ctx, ProfileQuery("SELECT * FROM system_info;", "system_info"));
  const models::QueryResult os =
      executor.ExecuteQuery(ctx, ProfileQuery("SELECT * FROM os_version;", "os_version"));
  // Both queries have run by now. If both failed, only the system_info error is reported.
  if (!system.Error.empty()) return Error("failed to query system_info: " + system.Error);
  if (!os.Error.empty()) return Error("failed to query os_version: " + os.Error);
  Result<std::vector<models::SystemInfo>> systems =
      RowsOf(system, "system_info", &models::ParseSystemInfoRows);
  if (!systems.ok()) return systems.error();
  Result<std::vector<models::OSVersion>> versions =
      RowsOf(os, "os_version", &models::ParseOSVersionRows);
  if (!versions.ok()) return versions.error();

  models::SystemRegistrationInfo info;
  // Without a row the fields keep their defaults and are sent as empty strings.
  if (!systems->empty()) {
    const models::SystemInfo& row = systems->front();
    info.Hostname = row.Hostname;
    info.ComputerName = row.ComputerName;
    info.HardwareModel = row.HardwareModel;
    info.HardwareVendor = row.HardwareVendor;
    info.CPUBrand = row.CPUBrand;
    info.CPULogicalCores = row.CPULogicalCores;
    info.CPUPhysicalCores = row.CPUPhysicalCores;
    info.PhysicalMemory = row.PhysicalMemory;
    info.UUID = row.UUID;
  }
  if (!versions->empty()) {
    const models::OSVersion& row = versions->front();
    info.OSName = row.Name;
    info.Platform = row.Platform;
    info.OSVersion = row.Version;
    info.Architecture = row.Arch;
  }
  return info;
}

Status Registration::RegisterAgent(const Context& ctx) const {
  // One snapshot for the whole call, so the base URL and the path come from the same state of the
  // shared configuration.
  const config::Config config = Config->Snapshot();
  Result<models::SystemRegistrationInfo> info = CollectSystemInfo(ctx);
  if (!info.ok()) return Wrap("failed to collect system information", info.error());
  backend::Call call{"POST", config.RegistrationURI, models::ToJson(*info), {}};
  call.json_content_type = "application/json; charset=utf-8";
  const backend::Exchange exchange =
      backend::Requester(HTTPClient, Clock)
          .Send(ctx, backend::Target{config.KelvarinAPIBaseUrl, Token}, std::move(call));
  // No answer arrived at all; an answer with an error status is handled below.
  if (!exchange.response.ok()) return Wrap("failed to register agent", exchange.response.error());
  const http::Response& response = *exchange.response;
  if (!response.IsSuccess()) {
    return Error("agent registration failed with status: " + std::to_string(response.status));
  }
  // Reached only after a success status. The machine is registered whatever the body holds, so a
  // parse error must not make the caller report a failure.
  Result<models::RegisterResponse> answer = models::ParseRegisterResponse(response.body);
  if (!answer.ok()) {
    Logger->Warn()
        .Err(answer.error())
        .Msg("agent registered but the registration response could not be parsed");
  } else {
    Logger->Info()
        .Str("agent_id", answer->AgentID)
        .Msg("agent registered successfully with backend");
  }
  return {};
}

}  // namespace kelvarin::registration
