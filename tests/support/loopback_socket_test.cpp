#include "support/loopback_socket.hpp"

#include <gtest/gtest.h>

#include "support/fake_backend.hpp"

namespace kelvarin::testing {
namespace {

// A test server on a fixed port must never leave its client talking to whoever holds the port.
TEST(LoopbackSocketTest, AFixedPortHeldByAnotherSocketIsReportedAsTaken) {
  Result<Socket> holder = ListenLoopback(0);
  ASSERT_TRUE(holder.ok()) << holder.error().Message();
  const std::uint16_t port = LocalPort(*holder).value();

  Result<Socket> second = ListenLoopback(port);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(Is(second.error(), kErrPortTaken)) << second.error().Message();

  FakeBackend::Options options;
  options.port = port;
  auto backend = FakeBackend::Start(options);
  ASSERT_FALSE(backend.ok());
  EXPECT_NE(backend.error().Message().find("port " + std::to_string(port) +
                                           " on 127.0.0.1 is already taken by another program"),
            std::string::npos)
      << backend.error().Message();
}

}  // namespace
}  // namespace kelvarin::testing
