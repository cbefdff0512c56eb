// The two places a response body goes: memory (Do) or a file (Download). A sink serves one
// attempt on one thread.
#pragma once

#include <cstddef>
#include <string>

#include "http/download_target.hpp"
#include "http/transport.hpp"

namespace kelvarin::http {

// Keeps the whole response in memory.
class MemorySink final : public BodySink {
 public:
  Status Begin(int status, std::vector<Header> headers,
               std::optional<std::uint64_t> content_length) override;
  Status Append(std::string_view chunk) override;

  bool begun() const { return begun_; }
  Response Take() { return std::move(response_); }
  Result<Response> Finish() { return Take(); }
  void Discard() {}

 private:
  bool begun_ = false;
  Response response_;
};

// How much of an unsuccessful download's answer is kept, for the error message: enough for any
// error page, and never more however much the server sends.
inline constexpr std::size_t kMaxErrorBody = 64 * 1024;

// Writes the body of a 2xx response to a download target, reporting progress after every piece;
// keeps at most kMaxErrorBody bytes of any other response in memory and drops the rest, leaving
// the target alone. A target left incomplete by a failed transfer is discarded by Discard.
class TargetSink final : public BodySink {
 public:
  TargetSink(DownloadTarget& target, ProgressCallback progress);

  Status Begin(int status, std::vector<Header> headers,
               std::optional<std::uint64_t> content_length) override;
  Status Append(std::string_view chunk) override;

  bool begun() const { return memory_.begun(); }
  // Finishes the target; the response carries status and headers (and the kept part of a
  // non-2xx body).
  Result<Response> Finish();
  void Discard();

 private:
  DownloadTarget& target_;
  ProgressCallback progress_;
  MemorySink memory_;
  bool to_target_ = false;
  std::size_t kept_ = 0;
  std::uint64_t written_ = 0;
  std::optional<std::uint64_t> total_;
};

}  // namespace kelvarin::http
