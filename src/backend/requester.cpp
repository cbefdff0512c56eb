#include "backend/requester.hpp"

#include <utility>

namespace kelvarin::backend {

Requester::Requester(std::shared_ptr<const http::Client> client, std::shared_ptr<const Clock> clock)
    : client_(std::move(client)), clock_(std::move(clock)) {}

Exchange Requester::Send(const Context& ctx, const Target& target, Call call) const {
  http::Request request{std::move(call.method), target.base_url + call.path, {}, ""};
  request.headers.push_back({"Authorization", "Bearer " + target.token});
  if (call.json_body) {
    request.headers.push_back({"Content-Type", call.json_content_type});
    request.body = std::move(*call.json_body);
  } else if (call.json_body_source) {
    request.headers.push_back({"Content-Type", call.json_content_type});
    request.body_source = std::move(call.json_body_source);
  }
  for (http::Header& header : call.headers) request.headers.push_back(std::move(header));
  std::string url = request.url;
  const Clock::TimePoint start = clock_->Now();
  Result<http::Response> response = client_->Do(ctx, std::move(request));
  return Exchange{std::move(url), MillisecondsBetween(start, clock_->Now()), std::move(response)};
}

}  // namespace kelvarin::backend
