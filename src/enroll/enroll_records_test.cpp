/*
 * Pins down the JSON of the enrollment records: the exact request text, and what the response
 * reader accepts or refuses. Refusals are checked by error kind and by a fragment of the message.
 */
#include "enroll/enroll_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "models/read_helpers.hpp"

namespace kelvarin::enroll {
namespace {

TEST(EnrollRecordTest, RequestWritesEveryFieldInOrder) {
  EXPECT_EQ(ToJson(Request{"4C4C4544-0042", "ws<1>", "ws<1>", "ws&1"}),
            R"({"uuid":"4C4C4544-0042","hostname":"ws\u003c1\u003e",)"
            R"("computer_name":"ws\u003c1\u003e","local_hostname":"ws\u00261"})");
  // Empty fields are still written as empty strings, not left out.
  EXPECT_EQ(ToJson(Request{}),
            R"({"uuid":"","hostname":"","computer_name":"","local_hostname":""})");
}

TEST(EnrollRecordTest, ResponseReadsTextFieldsAndIgnoresUnknownKeys) {
  const auto answer = ParseEnrollResponse(
      R"({"status":"ok","token":"a.b.c","token_id":"t-1","device_uuid":"u-1","expires":3600})");
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  EXPECT_EQ(answer->Status, "ok");
  EXPECT_EQ(answer->Token, "a.b.c");
  EXPECT_EQ(answer->TokenID, "t-1");
  EXPECT_EQ(answer->DeviceUUID, "u-1");

  // A missing token is not a decoding error; the field stays empty, and the client is the one that
  // rejects it.
  const auto without_token = ParseEnrollResponse(R"({"status":"ok"})");
  ASSERT_TRUE(without_token.ok()) << without_token.error().Message();
  EXPECT_EQ(without_token->Token, "");
}

TEST(EnrollRecordTest, UndecodableResponseFails) {
  // The first two texts are not JSON at all; the last two parse but have the wrong type, once in a
  // field and once at the top level.
  const struct {
    const char* text;
    const char* mention;
  } cases[] = {
      {"", "invalid JSON"},
      {"<html>bad gateway</html>", "invalid JSON"},
      {R"({"token":true})", R"("token": expected string, found boolean)"},
      {R"(["a.b.c"])", "expected object, found array"},
  };
  for (const auto& c : cases) {
    const auto answer = ParseEnrollResponse(c.text);
    ASSERT_FALSE(answer.ok()) << c.text;
    EXPECT_TRUE(Is(answer.error(), models::kErrDecode)) << c.text;
    EXPECT_THAT(answer.error().Message(), ::testing::HasSubstr(c.mention)) << c.text;
  }
}

}  // namespace
}  // namespace kelvarin::enroll
