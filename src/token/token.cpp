/*
 * Reads claims from the middle part of a token and checks issuers against a list. Payload is the
 * shared first step for the three claim readers. ExtractIssuerFromJWT reports why it failed,
 * whereas SubjectOfJWT and IsEnrollToken turn a failure into an empty string or false.
 */
#include "token/token.hpp"

#include <algorithm>

#include "base/base64url.hpp"
#include "base/strings.hpp"
#include "config/deployment.hpp"
#include "models/json_codec.hpp"

namespace kelvarin::token {

namespace {

// The decoded payload of a three-part token.
Result<std::string> Payload(std::string_view token) {
  // Exactly two dots guarantee that both searches below succeed. For "a.b.c" they give 1 and 3, so
  // one character is taken from position 2: "b".
  if (std::count(token.begin(), token.end(), '.') != 2) return Error("invalid token provided");
  const std::size_t first = token.find('.');
  const std::size_t second = token.find('.', first + 1);
  Result<std::string> payload =
      base64url::DecodeUnpadded(token.substr(first + 1, second - first - 1));
  if (!payload.ok()) return Error("failed to decode token payload: " + payload.error().Message());
  return payload;
}

}  // namespace

Result<std::string> ExtractIssuerFromJWT(std::string_view token) {
  Result<std::string> payload = Payload(token);
  if (!payload.ok()) return payload.error();
  Result<models::TokenClaims> claims = models::ReadTokenClaims(*payload);
  if (!claims.ok()) return Error("failed to parse token payload: " + claims.error().Message());
  // Issuer is unset both when the claim is missing and when it is not a string. An empty string is
  // still a value and is returned.
  if (!claims->Issuer) return Error("missing or invalid issuer in token");
  return *claims->Issuer;
}

std::string SubjectOfJWT(std::string_view token) {
  Result<std::string> payload = Payload(token);
  if (!payload.ok()) return "";
  return models::ParseTokenClaims(*payload).Subject.value_or("");
}

bool IsEnrollToken(std::string_view token) {
  Result<std::string> payload = Payload(token);
  return payload.ok() && models::ParseTokenClaims(*payload).Enroll;
}

IssuerSet::IssuerSet() {
  for (const auto& region : config::deployment::kRegions)
    issuers_.emplace_back(region.api_base_url);
}

void IssuerSet::SetAllowedIssuers(std::string_view list) {
  std::vector<std::string> items;
  for (const std::string_view part : strings::Split(list, ',')) {
    const std::string_view item = strings::TrimSpace(part);
    if (!item.empty()) items.emplace_back(item);
  }
  if (!items.empty()) issuers_ = std::move(items);
}

Status IssuerSet::ValidateIssuer(std::string_view issuer) const {
  // The comparison is exact, so a trailing slash or a difference in case makes another issuer.
  if (std::find(issuers_.begin(), issuers_.end(), issuer) == issuers_.end()) {
    return Error("untrusted JWT issuer: " + std::string(issuer));
  }
  return {};
}

}  // namespace kelvarin::token
