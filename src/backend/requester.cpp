/*
 * Sends one authenticated request to the backend and measures it. Send builds the request from
 * target and call, lets WaitForTurn hold it until the pacing allows it, and reports the outcome
 * back to the pacing, which decides how long later senders wait.
 */
#include "backend/requester.hpp"

#include <utility>

namespace kelvarin::backend {

Requester::Requester(std::shared_ptr<const http::Client> client, std::shared_ptr<Clock> clock,
                     PacingOptions pacing)
    : client_(std::move(client)),
      clock_(std::move(clock)),
      pacing_(std::make_shared<Pacing>(std::move(pacing))) {}

bool Requester::WaitForTurn(const Context& ctx) const {
  // Another request may move the time on while this one waits.
  for (Clock::TimePoint turn = pacing_->NotBefore(); clock_->Now() < turn;
       turn = pacing_->NotBefore()) {
    if (!clock_->SleepUntil(ctx, turn)) return false;
  }
  // Checked even when there was no wait, so a context that is already cancelled sends nothing.
  return !ctx.Done();
}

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
  // Copied out because the request is moved into the client below, and both returns need the URL.
  std::string url = request.url;
  if (!WaitForTurn(ctx)) {
    return Exchange{std::move(url), 0, ctx.Err().value_or(Error(kErrCanceled))};
  }
  // Read after the wait, so the latency covers the client's call alone and not the time spent held
  // back.
  const Clock::TimePoint start = clock_->Now();
  Result<http::Response> response = client_->Do(ctx, std::move(request));
  const Clock::TimePoint end = clock_->Now();
  pacing_->Note(response, end, clock_->WallNow());
  return Exchange{std::move(url), MillisecondsBetween(start, end), std::move(response)};
}

}  // namespace kelvarin::backend
