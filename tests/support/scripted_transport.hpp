// A Transport that plays a script, one step per attempt, and records every attempt (the
// request as sent and the proxy chosen). Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/transport.hpp"

namespace kelvarin::testing {

class ScriptedTransport final : public http::Transport {
 public:
  struct Step {
    int status = 0;  // 0: no response at all
    std::vector<http::Header> headers;
    std::vector<std::string> chunks;  // the body, delivered piece by piece
    std::uint64_t repeat = 1;         // the pieces delivered this many times over
    std::optional<std::uint64_t> content_length;
    std::optional<std::string> error;  // after the pieces, if a response began; else instead
    bool wait_for_cancel = false;      // hold the attempt until its context fires
  };

  static Step Respond(int status, std::string body, std::vector<http::Header> headers = {});
  static Step RespondInChunks(int status, std::vector<std::string> chunks,
                              std::optional<std::uint64_t> content_length);
  static Step Fail(std::string message);  // no response, as a refused connection
  static Step BreakBody(int status, std::string first_piece, std::string message);
  static Step HoldUntilCancelled();

  void Push(Step step);

  struct RecordedAttempt {
    http::Request request;
    std::optional<std::string> proxy;
  };
  std::vector<RecordedAttempt> Attempts() const;
  void WaitForAttempts(std::size_t count) const;

  Status RoundTrip(const Context& ctx, const http::Attempt& attempt) override;

 private:
  Status Play(const Context& ctx, const Step& step, http::BodySink& sink);

  mutable std::mutex mutex_;
  mutable std::condition_variable attempted_;
  std::deque<Step> steps_;
  std::vector<RecordedAttempt> attempts_;
};

}  // namespace kelvarin::testing
