/*
 * Covers the claim readers, the issuer list and the base64url coding beneath them. Tokens are
 * built from JSON text by one helper, so each case states just the payload that matters.
 */
#include "token/token.hpp"

#include <gtest/gtest.h>

#include "base/base64url.hpp"

namespace kelvarin::token {
namespace {

// The first and last parts are fixed, because the functions under test use only the middle one.
std::string Token(const std::string& payload_json) {
  return "eyJhbGciOiJIUzI1NiJ9." + base64url::EncodeUnpadded(payload_json) + ".c2ln";
}

TEST(TokenTest, ExtractIssuer) {
  // The cases fail at successive steps: counting dots, decoding, parsing JSON and reading the
  // claim. In the padded payload, 15 valid characters come before "=", hence byte 15 counted from
  // zero.
  const std::pair<std::string, std::string> failures[] = {
      {"opaque-token", "invalid token provided"},
      {"a.b.c.d", "invalid token provided"},
      {"a.eyJpc3MiOiJ4In0=.c",
       "failed to decode token payload: illegal base64 data at input byte 15"},
      {"a." + base64url::EncodeUnpadded("not json") + ".c", "failed to parse token payload: "},
      {Token(R"({"iss":7})"), "missing or invalid issuer in token"},
      {Token(R"({"sub":"x"})"), "missing or invalid issuer in token"},
  };
  for (const auto& [token, message] : failures) {
    Result<std::string> issuer = ExtractIssuerFromJWT(token);
    ASSERT_FALSE(issuer.ok()) << token;
    // Only the start is compared, since the JSON parser's own message follows the prefix.
    EXPECT_TRUE(issuer.error().Message().starts_with(message)) << issuer.error().Message();
  }
  EXPECT_EQ(ExtractIssuerFromJWT(Token(R"({"iss":"https://x.example/kelvarin/"})")).value(),
            "https://x.example/kelvarin/");
  // An issuer that is present but empty is a success, unlike a missing one.
  EXPECT_EQ(ExtractIssuerFromJWT(Token(R"({"iss":""})")).value(), "");
}

TEST(TokenTest, EnrollClaimMustBeTheBooleanTrue) {
  EXPECT_TRUE(IsEnrollToken(Token(R"({"iss":"x","enroll":true})")));
  // A string "true" does not count, and neither an array nor broken JSON raises an error; the
  // answer is simply false.
  for (const char* payload :
       {R"({"enroll":false})", R"({"enroll":"true"})", R"({"iss":"x"})", "[]", "{"}) {
    EXPECT_FALSE(IsEnrollToken(Token(payload))) << payload;
  }
  EXPECT_FALSE(IsEnrollToken("no-dots"));
}

TEST(TokenTest, SubjectIsTheSubClaimWhenItIsAString) {
  EXPECT_EQ(SubjectOfJWT(Token(R"({"iss":"x","sub":"device-7"})")), "device-7");
  // A missing, numeric or null subject, or a payload that is not an object, all give the same
  // empty result.
  for (const char* payload : {R"({"iss":"x"})", R"({"sub":7})", R"({"sub":null})", "[]"}) {
    EXPECT_EQ(SubjectOfJWT(Token(payload)), "") << payload;
  }
  EXPECT_EQ(SubjectOfJWT("no-dots"), "");
}

TEST(IssuerSetTest, DefaultsAndBuildTimeReplacement) {
  IssuerSet issuers;
  ASSERT_EQ(issuers.Issuers().size(), 4u);
  // This has to be a copy, because SetAllowedIssuers below replaces the strings that Issuers()
  // refers to.
  const std::string production = issuers.Issuers().front();
  EXPECT_TRUE(issuers.ValidateIssuer(production).ok());
  const Status trailing = issuers.ValidateIssuer(production + "/");
  ASSERT_FALSE(trailing.ok());
  EXPECT_EQ(trailing.error().Message(), "untrusted JWT issuer: " + production + "/");

  issuers.SetAllowedIssuers(" , ,, ");
  EXPECT_EQ(issuers.Issuers().size(), 4u) << "an empty list keeps the defaults";
  // The spaces are trimmed and the empty item after the comma is dropped, leaving one issuer. It
  // replaces the defaults instead of joining them, so production is refused afterwards.
  issuers.SetAllowedIssuers(" http://127.0.0.1:18080/kelvarin ,");
  EXPECT_EQ(issuers.Issuers(), (std::vector<std::string>{"http://127.0.0.1:18080/kelvarin"}));
  EXPECT_FALSE(issuers.ValidateIssuer(production).ok());
}

TEST(Base64UrlTest, RoundTripAndStrictness) {
  // Lengths from 0 to 4 cover each remainder of a division by three, which decides how many
  // characters the last group has.
  for (const std::string text : {"", "f", "fo", "foo", "foob", "\xff\xfe\x00z"}) {
    EXPECT_EQ(base64url::DecodeUnpadded(base64url::EncodeUnpadded(text)).value(), text);
  }
  EXPECT_FALSE(base64url::DecodeUnpadded("ab+/").ok()) << "the standard alphabet is refused";
  EXPECT_FALSE(base64url::DecodeUnpadded("Zg==").ok()) << "padding is refused";
  // Two characters carry 12 bits for one byte, and the four left over must be zero: "Zg" meets
  // this, "Zh" does not. In the next case the fifth character adds only 6 bits, too few for a
  // byte.
  EXPECT_FALSE(base64url::DecodeUnpadded("Zh").ok()) << "non-zero trailing bits";
  EXPECT_FALSE(base64url::DecodeUnpadded("Zm9vY").ok()) << "impossible length";
}

}  // namespace
}  // namespace kelvarin::token
