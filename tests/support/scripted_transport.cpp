/*
 * Answers HTTP attempts from a queue of prepared steps instead of a network. The static builders
 * fill in a Step, Push queues it, and RoundTrip records the attempt, takes the front step and lets
 * Play drive the body sink with it. One mutex guards both the queue and the record, and it is
 * released before Play runs, so an attempt that is being held blocks neither later attempts nor a
 * test reading the record.
 */
#include "support/scripted_transport.hpp"

namespace kelvarin::testing {

ScriptedTransport::Step ScriptedTransport::Respond(int status, std::string body,
                                                   std::vector<http::Header> headers) {
  Step step;
  step.status = status;
  step.headers = std::move(headers);
  // The size has to be read before the next line moves the body away.
  step.content_length = body.size();
  step.chunks.push_back(std::move(body));
  return step;
}

ScriptedTransport::Step ScriptedTransport::RespondInChunks(
    int status, std::vector<std::string> chunks, std::optional<std::uint64_t> content_length) {
  Step step;
  step.status = status;
  step.chunks = std::move(chunks);
  step.content_length = content_length;
  return step;
}

ScriptedTransport::Step ScriptedTransport::Fail(std::string message) {
  Step step;
  step.error = std::move(message);
  return step;
}

ScriptedTransport::Step ScriptedTransport::BreakBody(int status, std::string first_piece,
                                                     std::string message) {
  // The non-zero status is what sets this apart from Fail: Play begins the response and delivers
  // the piece before it returns the error.
  Step step;
  step.status = status;
  step.chunks.push_back(std::move(first_piece));
  step.error = std::move(message);
  return step;
}

ScriptedTransport::Step ScriptedTransport::HoldUntilCancelled() {
  Step step;
  step.wait_for_cancel = true;
  return step;
}

void ScriptedTransport::Push(Step step) {
  std::lock_guard lock(mutex_);
  steps_.push_back(std::move(step));
}

std::vector<ScriptedTransport::RecordedAttempt> ScriptedTransport::Attempts() const {
  std::lock_guard lock(mutex_);
  return attempts_;
}

void ScriptedTransport::WaitForAttempts(std::size_t count) const {
  std::unique_lock lock(mutex_);
  // Returns at once when enough attempts are already recorded, since attempts_ only grows;
  // otherwise it blocks with no time limit.
  attempted_.wait(lock, [&] { return attempts_.size() >= count; });
}

namespace {

// The request as recorded: a body from a source is read into `body`, as a transport sends it.
http::Request WithBodyRead(const http::Request& request) {
  http::Request recorded = request;
  if (!request.body_source) return recorded;
  Result<std::unique_ptr<ByteSource>> reader = request.body_source->Open();
  // A source that cannot be opened or read leaves the recorded body as the request had it; the
  // attempt itself goes on.
  if (!reader.ok()) return recorded;
  Result<std::string> body = ReadAllOf(**reader);
  if (body.ok()) recorded.body = std::move(*body);
  return recorded;
}

}  // namespace

Status ScriptedTransport::RoundTrip(const Context& ctx, const http::Attempt& attempt) {
  std::optional<Step> step;
  {
    std::lock_guard lock(mutex_);
    // Recorded before a step is looked for, so an attempt that finds the script empty is still
    // counted.
    attempts_.push_back({WithBodyRead(attempt.request), attempt.proxy});
    if (!steps_.empty()) {
      step = std::move(steps_.front());
      steps_.pop_front();
    }
  }
  // Waiters are woken before the step is played. A test can thus wait for a HoldUntilCancelled
  // attempt to arrive and then cancel it.
  attempted_.notify_all();
  if (!step) return Error("scripted transport: no step left");
  return Play(ctx, *step, attempt.sink);
}

Status ScriptedTransport::Play(const Context& ctx, const Step& step, http::BodySink& sink) {
  if (step.wait_for_cancel) {
    ctx.Wait();
    return *ctx.Err();
  }
  if (step.status == 0) return Error(step.error.value_or("scripted failure"));
  if (Status begun = sink.Begin(step.status, step.headers, step.content_length); !begun.ok()) {
    return begun;
  }
  // Repeating does not change the announced length: a Respond step with the body "abc" and repeat
  // set to 2 announces 3 bytes and delivers 6, unless the test sets content_length as well.
  for (std::uint64_t round = 0; round < step.repeat; ++round) {
    for (const std::string& chunk : step.chunks) {
      if (Status appended = sink.Append(chunk); !appended.ok()) return appended;
    }
  }
  if (step.error) return Error(*step.error);
  return OkStatus();
}

}  // namespace kelvarin::testing
