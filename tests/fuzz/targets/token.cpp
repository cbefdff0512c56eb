// Token payloads. The input is read three ways: as a whole token, where every failure is one of
// the token errors; as base64url text, which decodes only in its one canonical form; and as a
// payload, wrapped into a token, whose claims must be what a JSON parser finds in it (an `iss`
// string, `enroll` true, a `sub` string) whatever the other claims hold.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/base64url.hpp"
#include "base/utf.hpp"
#include "expect.hpp"
#include "token/token.hpp"

namespace {

using kelvarin::fuzz::Broken;
using kelvarin::fuzz::Expect;
using Json = nlohmann::json;

constexpr std::string_view kTokenErrors[] = {
    "invalid token provided",
    "failed to decode token payload: ",
    "failed to parse token payload: ",
    "missing or invalid issuer in token",
};

void CheckWholeToken(std::string_view token) {
  const kelvarin::Result<std::string> issuer = kelvarin::token::ExtractIssuerFromJWT(token);
  if (issuer.ok()) return;
  const std::string& message = issuer.error().Message();
  for (const std::string_view error : kTokenErrors) {
    if (message.starts_with(error)) return;
  }
  Broken("a token error", message);
}

void CheckBase64(std::string_view text) {
  const std::string encoded = kelvarin::base64url::EncodeUnpadded(text);
  const kelvarin::Result<std::string> decoded = kelvarin::base64url::DecodeUnpadded(encoded);
  Expect(decoded.ok() && *decoded == text, "encoded bytes decode to themselves");
  const kelvarin::Result<std::string> read = kelvarin::base64url::DecodeUnpadded(text);
  if (read.ok()) {
    Expect(kelvarin::base64url::EncodeUnpadded(*read) == text,
           "only the canonical text of some bytes decodes");
  }
}

// The claim a JSON parser finds under `key` when it has the wanted type.
std::optional<Json> Claim(const Json& payload, const char* key, bool (Json::*is_type)() const) {
  if (!payload.is_object()) return std::nullopt;
  const auto found = payload.find(key);
  if (found == payload.end() || !((*found).*is_type)()) return std::nullopt;
  return *found;
}

void CheckPayload(std::string_view payload) {
  const std::string token = "e30." + kelvarin::base64url::EncodeUnpadded(payload) + ".c2ln";
  // The reader takes invalid UTF-8 as U+FFFD, so the reference parser reads it that way too. It
  // takes a NUL byte for the end of the text, which JSON text never holds.
  const Json parsed = Json::parse(kelvarin::utf::Sanitize(payload), nullptr, false);
  const bool readable = !parsed.is_discarded() && (parsed.is_object() || parsed.is_null()) &&
                        payload.find('\0') == std::string_view::npos;

  const std::optional<Json> iss = Claim(parsed, "iss", &Json::is_string);
  const kelvarin::Result<std::string> issuer = kelvarin::token::ExtractIssuerFromJWT(token);
  Expect(issuer.ok() == (readable && iss.has_value()), "an issuer exactly when `iss` is a string");
  if (issuer.ok()) Expect(*issuer == iss->get<std::string>(), "the issuer is `iss`");
  if (!issuer.ok() && readable) {
    Expect(issuer.error().Message() == "missing or invalid issuer in token",
           "a readable payload without an issuer says so");
  }

  const std::optional<Json> enroll = Claim(parsed, "enroll", &Json::is_boolean);
  Expect(kelvarin::token::IsEnrollToken(token) == (readable && enroll && enroll->get<bool>()),
         "an enrollment token exactly when `enroll` is true");

  const std::optional<Json> sub = Claim(parsed, "sub", &Json::is_string);
  Expect(kelvarin::token::SubjectOfJWT(token) == (readable && sub ? sub->get<std::string>() : ""),
         "the subject is `sub`, or empty");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = kelvarin::fuzz::AsText(data, size);
  CheckWholeToken(input);
  CheckBase64(input);
  CheckPayload(input);
  return 0;
}
