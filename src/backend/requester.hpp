// The one way to call the backend. A URL is the base URL immediately followed by the path; every
// request carries `Authorization: Bearer <token>`; a body is JSON. The latency of each exchange
// is measured on the injected clock. The token appears in nothing returned or logged here.
// A request waits, on the clock, while the backend is left alone after failures (Pacing); copies
// of one Requester share that pacing. Copyable and thread-safe, as the shared HTTP client it wraps.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/pacing.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "http/client.hpp"

namespace kelvarin::backend {

// Who is asked, and with which token (the device token, or an enrollment token).
struct Target {
  std::string base_url;
  std::string token;
};

struct Call {
  std::string method;
  std::string path;
  std::optional<std::string> json_body;  // sent with Content-Type `json_content_type`
  std::vector<http::Header> headers;     // any further headers
  // A JSON body read as it is sent (a file); used when json_body is not set.
  std::shared_ptr<const http::BodySource> json_body_source{};
  std::string json_content_type = "application/json";
};

// One exchange: the URL asked, how long it took and the answer of any status (or why none came).
struct Exchange {
  std::string url;
  std::int64_t latency_ms = 0;
  Result<http::Response> response;
};

class Requester {
 public:
  Requester(std::shared_ptr<const http::Client> client, std::shared_ptr<Clock> clock,
            PacingOptions pacing = {});

  // When ctx fires during a wait for the pacing, nothing is sent and the answer is its error.
  Exchange Send(const Context& ctx, const Target& target, Call call) const;

 private:
  bool WaitForTurn(const Context& ctx) const;

  std::shared_ptr<const http::Client> client_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<Pacing> pacing_;
};

}  // namespace kelvarin::backend
