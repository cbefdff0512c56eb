/*
 * Checks that wrapping an error changes only its outer text, while identity and payload stay
 * reachable through the cause chain, and that Result reports which of its two states it holds.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace kelvarin {
namespace {

constexpr ErrorKind kErrTestSentinel{"sentinel happened"};

struct HttpStatusPayload {
  int status;
};

TEST(ErrorTest, WrapKeepsTextAndIdentityOfTheCause) {
  // The kind sits on the innermost error only, so Is has to follow two causes to find it.
  const Error err = Wrap("fetch commands", Wrap("poll", Error(kErrTestSentinel)));
  EXPECT_EQ(err.Message(), "fetch commands: poll: sentinel happened");
  EXPECT_TRUE(Is(err, kErrTestSentinel));
  EXPECT_FALSE(Is(Error("sentinel happened"), kErrTestSentinel)) << "identity is not the text";
}

TEST(ErrorTest, AsFindsATypedPayloadThroughWrapping) {
  const Error err = Wrap("upload", Error::WithPayload("status 503", HttpStatusPayload{503}));
  const auto* payload = As<HttpStatusPayload>(err);
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->status, 503);
  // any_cast wants the exact stored type, so the struct is not found as an int although its one
  // member is an int.
  EXPECT_EQ(As<int>(err), nullptr);
}

TEST(ErrorTest, WrapWithMessageKeepsTheCallersWording) {
  const Error err =
      WrapWithMessage("could not start (sentinel happened), giving up", Error(kErrTestSentinel));
  EXPECT_EQ(err.Message(), "could not start (sentinel happened), giving up");
  EXPECT_TRUE(Is(err, kErrTestSentinel));
}

TEST(ResultTest, HoldsValueOrError) {
  const Result<int> good = 7;
  const Result<int> bad = Error("nope");
  EXPECT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "nope");
  const Status failed = Error("x");
  EXPECT_FALSE(failed.ok());
  EXPECT_TRUE(OkStatus().ok());
}

}  // namespace
}  // namespace kelvarin
