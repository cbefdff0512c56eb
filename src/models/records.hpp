// The records exchanged with the backend, written into result files, read from osquery's JSON
// output or from a token, plus the in-process ServiceStatus. Plain value types with public
// fields and no behaviour; reading and writing them is json_codec.hpp's business. Field order is
// the key order on the wire. Like any value type, an instance may be read by many threads at
// once but written by one.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvarin::models {

using TimePoint = std::chrono::system_clock::time_point;

struct QueryConfig {
  std::string Query;
  std::string QueryName;
  std::vector<std::string> AllowedOS;
};

struct QueryCatalog {
  std::string CatalogName;
  std::int64_t ScheduleIntervalMinutes = 0;
  std::string Description;
  std::vector<QueryConfig> Queries;
};

struct QueryCatalogResponse {
  // nullopt when the answer has no list (key missing or null); an empty list is a real answer.
  std::optional<std::vector<QueryCatalog>> Data;
  std::string Status;
};

struct QueryResult {
  std::string SQLQuery;
  std::string QueryName;
  TimePoint Timestamp;
  nlohmann::json Data;  // null when the query failed
  std::string Error;    // omitted on the wire when empty
};

struct OperatingSystem {
  std::string Name;
  std::string Version;
};

struct SystemIdentifier {
  std::string DeviceID;
  std::string DeviceName;
  std::string Platform;
  OperatingSystem OS;
};

struct QueryResultBatch {
  // Its keys head the batch object; absent means they are left out.
  std::optional<SystemIdentifier> Identifier;
  std::string CatalogName;
  std::vector<QueryResult> Results;
  std::string CommandID;  // set only for command-triggered runs; omitted when empty
};

struct Command {
  std::string CommandID;
  std::string Type;
  nlohmann::json Args;  // an object, or null when the answer had none
};

struct CommandsResponse {
  std::vector<Command> Data;
  std::optional<bool> IngestEnabled;  // nullopt: keep the current collection state
  std::string Status;
};

struct CommandResult {
  std::string Status;  // in_progress, done or failed
  std::string Result;  // omitted when empty
  std::string Error;   // omitted when empty
};

struct SystemRegistrationInfo {
  std::string Hostname;
  std::string ComputerName;
  std::string HardwareModel;
  std::string HardwareVendor;
  std::string CPUBrand;
  std::string CPULogicalCores;
  std::string CPUPhysicalCores;
  std::string PhysicalMemory;
  std::string UUID;
  std::string OSName;
  std::string Platform;
  std::string OSVersion;
  std::string Architecture;
};

struct RegisterResponse {
  std::string Status;
  std::string Message;
  std::string AgentID;
};

// One row of osquery's system_info table.
struct SystemInfo {
  std::string BoardModel;
  std::string BoardSerial;
  std::string BoardVendor;
  std::string BoardVersion;
  std::string ComputerName;
  std::string CPUBrand;
  std::string CPULogicalCores;
  std::string CPUMicrocode;
  std::string CPUPhysicalCores;
  std::string CPUSockets;
  std::string CPUSubtype;
  std::string CPUType;
  std::string HardwareModel;
  std::string HardwareSerial;
  std::string HardwareVendor;
  std::string HardwareVersion;
  std::string Hostname;
  std::string LocalHostname;
  std::string PhysicalMemory;
  std::string UUID;
};

// One row of osquery's os_version table.
struct OSVersion {
  std::string Arch;
  std::string Build;
  std::string Codename;
  std::string Major;
  std::string Minor;
  std::string Name;
  std::string Patch;
  std::string Platform;
  std::string PlatformLike;
  std::string Version;
};

// The two claims read from a token's payload.
struct TokenClaims {
  std::optional<std::string> Issuer;   // set only when `iss` is a JSON string (empty included)
  bool Enroll = false;                 // true only when `enroll` is the JSON boolean true
  std::optional<std::string> Subject;  // set only when `sub` is a JSON string
};

// State of the installed service; never serialised.
struct ServiceStatus {
  std::string ServiceName;
  bool IsInstalled = false;
  bool IsRunning = false;
  std::string Status;  // running, stopped or not installed
  std::string FilePath;
  std::string BinaryPath;
  std::string OSQueryPath;
  std::string RawOutput;  // service configuration details; empty when not installed
};

}  // namespace kelvarin::models
