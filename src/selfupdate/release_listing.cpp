/*
 * Reads the text of a release list into ListedRelease values, one for each array entry and in the
 * same order. ParseReleaseListing hands each entry to ReleaseOf, which reads the plain fields
 * through TextField and FlagField and the assets through AssetsOf. The first error is returned at
 * once, so one malformed entry fails the whole list instead of being left out.
 */
#include "selfupdate/release_listing.hpp"

#include <nlohmann/json.hpp>

namespace kelvarin::selfupdate {

namespace {

using Json = nlohmann::json;

Error FieldError(std::string_view field, std::string_view expected) {
  return Error("release list: \"" + std::string(field) + "\" is not " + std::string(expected));
}

Result<std::string> TextField(const Json& object, std::string_view field) {
  const auto found = object.find(field);
  // The end test has to come first, because an end iterator must not be dereferenced.
  if (found == object.end() || found->is_null()) return std::string();
  if (!found->is_string()) return FieldError(field, "a string");
  return found->get<std::string>();
}

Result<bool> FlagField(const Json& object, std::string_view field) {
  const auto found = object.find(field);
  if (found == object.end() || found->is_null()) return false;
  if (!found->is_boolean()) return FieldError(field, "true or false");
  return found->get<bool>();
}

Result<ListedAsset> AssetOf(const Json& object) {
  // find on a value that is no object just returns the end, so without this check a number in the
  // list would read as an asset with empty fields.
  if (!object.is_object()) return FieldError("assets", "a list of objects");
  Result<std::string> name = TextField(object, "name");
  if (!name.ok()) return name.error();
  Result<std::string> url = TextField(object, "browser_download_url");
  if (!url.ok()) return url.error();
  return ListedAsset{std::move(*name), std::move(*url)};
}

Result<std::vector<ListedAsset>> AssetsOf(const Json& release) {
  std::vector<ListedAsset> assets;
  const auto found = release.find("assets");
  if (found == release.end() || found->is_null()) return assets;
  // A JSON object can be iterated too, value by value, so the loop alone would not notice the
  // wrong type.
  if (!found->is_array()) return FieldError("assets", "a list of objects");
  for (const Json& item : *found) {
    Result<ListedAsset> asset = AssetOf(item);
    if (!asset.ok()) return asset.error();
    assets.push_back(std::move(*asset));
  }
  return assets;
}

Result<ListedRelease> ReleaseOf(const Json& object) {
  if (!object.is_object()) return Error("release list: an entry is not an object");
  ListedRelease release;
  // Each pair ties a field name to the member it fills; the pointers aim into the local release.
  for (auto [field, target] :
       {std::pair{"tag_name", &release.tag}, std::pair{"body", &release.notes},
        std::pair{"html_url", &release.page_url}}) {
    Result<std::string> text = TextField(object, field);
    if (!text.ok()) return text.error();
    *target = std::move(*text);
  }
  // The flags need a loop of their own, since all pairs in one braced list must have the same
  // type.
  for (auto [field, target] :
       {std::pair{"draft", &release.draft}, std::pair{"prerelease", &release.prerelease}}) {
    Result<bool> flag = FlagField(object, field);
    if (!flag.ok()) return flag.error();
    *target = *flag;
  }
  Result<std::vector<ListedAsset>> assets = AssetsOf(object);
  if (!assets.ok()) return assets.error();
  release.assets = std::move(*assets);
  return release;
}

}  // namespace

Result<std::vector<ListedRelease>> ParseReleaseListing(std::string_view json) {
  // The parser would end the text at a NUL byte and ignore the rest; JSON text holds none.
  if (json.find('\0') != std::string_view::npos) return Error("release list: not valid JSON");
  const Json parsed = Json::parse(json, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error shows up only as a discarded value.
  if (parsed.is_discarded()) return Error("release list: not valid JSON");
  // An empty array passes and gives an empty list, so a repository without releases is no error.
  if (!parsed.is_array()) return Error("release list: not a JSON array");
  std::vector<ListedRelease> releases;
  for (const Json& item : parsed) {
    Result<ListedRelease> release = ReleaseOf(item);
    if (!release.ok()) return release.error();
    releases.push_back(std::move(*release));
  }
  return releases;
}

}  // namespace kelvarin::selfupdate
