// JSON text of the wire records, one writer and one reader per record. Writers give compact JSON
// exactly as it goes on the wire (declared key order, HTML-safe escapes, invalid UTF-8 as U+FFFD,
// no trailing newline). Readers ignore unknown keys, leave missing or null keys at their zero
// value, and fail with a kErrDecode error on malformed JSON or a value of the wrong JSON type; a
// document that is just `null` reads as a record with nothing set. Nothing here throws.
// Pure functions, thread-safe.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/read_helpers.hpp"
#include "models/records.hpp"

namespace kelvarin::models {

// Turns a point in time into its wire text; the default is the machine's local time as RFC 3339
// with nanoseconds. Tests pass a fixed offset.
using TimeFormatter = std::function<std::string(TimePoint)>;

std::string ToJson(const QueryResultBatch& batch);
std::string ToJson(const QueryResultBatch& batch, const TimeFormatter& format_time);
// The pieces of a batch's text for writing it while its results are made. BatchHead, then the
// results separated by commas, each ResultHead + its data's text + ResultTail, then BatchTail:
// the same bytes as ToJson of the whole batch.
std::string BatchHead(const std::optional<SystemIdentifier>& identifier,
                      std::string_view catalog_name);
std::string ResultHead(const QueryResult& result, const TimeFormatter& format_time);
std::string ResultTail(std::string_view error);
std::string BatchTail(std::string_view command_id);

std::string ToJson(const QueryResult& result);
std::string ToJson(const QueryResult& result, const TimeFormatter& format_time);
std::string ToJson(const SystemIdentifier& identifier);
std::string ToJson(const CommandResult& result);
std::string ToJson(const SystemRegistrationInfo& info);

// The identifier for people to read: members indented by two blanks, one per line.
std::string ToIndentedJson(const SystemIdentifier& identifier);

Result<QueryCatalogResponse> ParseQueryCatalogResponse(std::string_view json);
Result<CommandsResponse> ParseCommandsResponse(std::string_view json);
Result<RegisterResponse> ParseRegisterResponse(std::string_view json);

// osquery prints a table as a JSON array of row objects.
Result<std::vector<SystemInfo>> ParseSystemInfoRows(std::string_view json);
Result<std::vector<OSVersion>> ParseOSVersionRows(std::string_view json);

// Rows whose named columns are all text: every row holds each of `keys`, empty when missing or
// null; other columns are ignored, and a named column that is not a string fails the read.
using TextRow = std::map<std::string, std::string>;
Result<std::vector<TextRow>> ParseTextRows(std::string_view json,
                                           std::span<const std::string_view> keys);

// Claims of a token payload (the decoded middle part). Each claim is judged on its own: a
// wrong-typed `iss` does not spoil `enroll`, nor the other way round.
// ReadTokenClaims fails only when the payload is not a JSON object (or null);
// ParseTokenClaims never fails and gives no issuer and no enrollment for such a payload.
Result<TokenClaims> ReadTokenClaims(std::string_view payload_json);
TokenClaims ParseTokenClaims(std::string_view payload_json);

}  // namespace kelvarin::models
