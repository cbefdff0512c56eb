// The records the backend sends (catalogs, command poll answers, registration and enrollment
// answers), the release list of the release API and the rows osquery prints, read from any text.
// A failure is a kErrDecode error (a "release list: " one for the release list), and text that is
// not one JSON document always fails. A record that reads is what its document says: written
// back under its wire keys it reads as the same record, and unknown keys or null values added to
// its objects change nothing.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utf.hpp"
#include "enroll/enroll_records.hpp"
#include "expect.hpp"
#include "models/json_codec.hpp"
#include "selfupdate/release_listing.hpp"

namespace {

using kelvarin::Result;
using kelvarin::fuzz::Broken;
using kelvarin::fuzz::Expect;
using Json = nlohmann::json;
namespace models = kelvarin::models;

constexpr std::array<std::string_view, 3> kRowKeys = {"name", "version", "path"};

// ---- records as their wire documents ----

Json Document(const models::QueryConfig& query) {
  return {{"query", query.Query}, {"query_name", query.QueryName}, {"allowed_os", query.AllowedOS}};
}

Json Document(const models::QueryCatalog& catalog) {
  Json queries = Json::array();
  for (const auto& query : catalog.Queries) queries.push_back(Document(query));
  return {{"catalog_name", catalog.CatalogName},
          {"schedule_interval_minutes", catalog.ScheduleIntervalMinutes},
          {"description", catalog.Description},
          {"queries", queries}};
}

Json Document(const models::QueryCatalogResponse& answer) {
  Json document = {{"status", answer.Status}};
  if (answer.Data) {
    document["data"] = Json::array();
    for (const auto& catalog : *answer.Data) document["data"].push_back(Document(catalog));
  }
  return document;
}

Json Document(const models::CommandsResponse& answer) {
  Json document = {{"status", answer.Status}, {"data", Json::array()}};
  for (const auto& command : answer.Data) {
    document["data"].push_back(
        {{"command_id", command.CommandID}, {"type", command.Type}, {"args", command.Args}});
  }
  if (answer.IngestEnabled) document["ingest_enabled"] = *answer.IngestEnabled;
  return document;
}

Json Document(const models::RegisterResponse& answer) {
  return {{"status", answer.Status}, {"message", answer.Message}, {"agent_id", answer.AgentID}};
}

Json Document(const kelvarin::enroll::EnrollResponse& answer) {
  return {{"status", answer.Status},
          {"token", answer.Token},
          {"token_id", answer.TokenID},
          {"device_uuid", answer.DeviceUUID}};
}

Json Document(const std::vector<kelvarin::selfupdate::ListedRelease>& releases) {
  Json document = Json::array();
  for (const auto& release : releases) {
    Json assets = Json::array();
    for (const auto& asset : release.assets) {
      assets.push_back({{"name", asset.name}, {"browser_download_url", asset.download_url}});
    }
    document.push_back({{"tag_name", release.tag},
                        {"draft", release.draft},
                        {"prerelease", release.prerelease},
                        {"body", release.notes},
                        {"html_url", release.page_url},
                        {"assets", assets}});
  }
  return document;
}

Json Document(const std::vector<models::TextRow>& rows) {
  Json document = Json::array();
  for (const auto& row : rows) document.push_back(row);
  return document;
}

// Adds an unknown key and a key with a null value to an object of a record.
void Decorate(Json& value) {
  if (!value.is_object()) return;
  value["zz unknown"] = Json::array({1, "two"});
  value["zz null"] = nullptr;
}

// ---- the checks ----

std::string Text(const Json& document) {
  return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Every failure of the models' readers.
template <class T>
void ExpectDecodeError(const Result<T>& result, bool document) {
  if (result.ok()) return;
  const std::string& message = result.error().Message();
  Expect(Is(result.error(), models::kErrDecode), "every failure is kErrDecode", message);
  Expect(document || message.starts_with("invalid JSON: "), "text that is no document fails",
         message);
}

template <class T>
void ExpectReleaseListError(const Result<T>& result, bool /*document*/) {
  if (result.ok()) return;
  Expect(result.error().Message().starts_with("release list: "), "a release list error",
         result.error().Message());
}

// Reads a record, then reads it again from its own document and from the decorated one.
template <class T, class Parse, class Decorations, class ErrorCheck>
void CheckRecord(std::string_view text, const Json& parsed, bool document, Parse parse,
                 Decorations decorate, ErrorCheck check_error) {
  const Result<T> record = parse(text);
  if (!document) Expect(!record.ok(), "text that is no document fails");
  check_error(record, document);
  if (!record.ok()) return;
  const Json written = Document(*record);
  const Result<T> again = parse(Text(written));
  if (!again.ok() || Document(*again) != written)
    Broken("a record written back reads as the same record", Text(written));
  Json decorated = parsed;
  decorate(decorated);
  const Result<T> ignoring = parse(Text(decorated));
  if (!ignoring.ok() || Document(*ignoring) != written)
    Broken("unknown keys and null values change nothing", Text(decorated));
}

template <class T>
void CheckModelRecord(std::string_view text, const Json& parsed, bool document,
                      Result<T> (*parse)(std::string_view), void (*decorate)(Json&)) {
  CheckRecord<T>(text, parsed, document, parse, decorate, ExpectDecodeError<T>);
}

void DecorateCatalogs(Json& answer) {
  Decorate(answer);
  if (!answer.is_object() || !answer["data"].is_array()) return;
  for (Json& catalog : answer["data"]) {
    Decorate(catalog);
    if (catalog.is_object() && catalog["queries"].is_array()) {
      for (Json& query : catalog["queries"]) Decorate(query);
    }
  }
}

void DecorateCommands(Json& answer) {
  Decorate(answer);
  if (!answer.is_object() || !answer["data"].is_array()) return;
  for (Json& command : answer["data"]) Decorate(command);
}

void DecorateReleases(Json& releases) {
  if (!releases.is_array()) return;
  for (Json& release : releases) {
    Decorate(release);
    if (release.is_object() && release["assets"].is_array()) {
      for (Json& asset : release["assets"]) Decorate(asset);
    }
  }
}

void DecorateRows(Json& rows) {
  if (!rows.is_array()) return;
  for (Json& row : rows) Decorate(row);
}

void CheckOsqueryRows(std::string_view text, bool document) {
  ExpectDecodeError(models::ParseSystemInfoRows(text), document);
  ExpectDecodeError(models::ParseOSVersionRows(text), document);
  if (!document) {
    Expect(!models::ParseSystemInfoRows(text).ok() && !models::ParseOSVersionRows(text).ok(),
           "text that is no document fails");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = kelvarin::fuzz::AsText(data, size);
  // The readers take invalid UTF-8 as U+FFFD; the reference parser is given it that way. It takes
  // a NUL byte for the end of the text, which JSON text never holds.
  const Json parsed = Json::parse(kelvarin::utf::Sanitize(text), nullptr, false);
  const bool document = !parsed.is_discarded() && text.find('\0') == std::string_view::npos;

  CheckModelRecord(text, parsed, document, models::ParseQueryCatalogResponse, DecorateCatalogs);
  CheckModelRecord(text, parsed, document, models::ParseCommandsResponse, DecorateCommands);
  CheckModelRecord(text, parsed, document, models::ParseRegisterResponse, Decorate);
  CheckModelRecord(text, parsed, document, kelvarin::enroll::ParseEnrollResponse, Decorate);
  CheckRecord<std::vector<models::TextRow>>(
      text, parsed, document,
      [](std::string_view json) { return models::ParseTextRows(json, kRowKeys); }, DecorateRows,
      ExpectDecodeError<std::vector<models::TextRow>>);
  // The release API's answer is parsed as it comes: invalid UTF-8 is no document there.
  const bool strict_document = document && kelvarin::utf::IsValid(text);
  CheckRecord<std::vector<kelvarin::selfupdate::ListedRelease>>(
      text, parsed, strict_document, kelvarin::selfupdate::ParseReleaseListing, DecorateReleases,
      ExpectReleaseListError<std::vector<kelvarin::selfupdate::ListedRelease>>);
  CheckOsqueryRows(text, document);
  return 0;
}
