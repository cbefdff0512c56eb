// An HTTP client over this build's real transport that never retries, so a dropped connection
// or an error answer reaches the code under test at once.
#pragma once

#include <memory>

#include "base/error.hpp"
#include "http/client.hpp"
#include "http/platform_transport.hpp"

namespace kelvarin::testing {

inline Result<std::shared_ptr<http::Client>> NoRetryPlatformClient() {
  auto transport = http::NewPlatformTransport({"kelvarin-collector/test", {}});
  if (!transport.ok()) return transport.error();
  return http::Client::NewWithTransport(*transport, "kelvarin-collector/test",
                                        http::RetryOptions{0, [](auto) {}, [](auto) { return 0; }});
}

}  // namespace kelvarin::testing
