// The two places a response body goes: memory (Do) or a file (Download). A sink serves one
// attempt on one thread.
#pragma once

#include <fstream>
#include <string>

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

// Writes the body of a 2xx response to a file, reporting progress after every piece; keeps the
// body of any other response in memory and leaves the file alone. A file left incomplete by a
// failed transfer is removed by Discard.
class FileSink final : public BodySink {
 public:
  FileSink(std::string path, ProgressCallback progress);

  Status Begin(int status, std::vector<Header> headers,
               std::optional<std::uint64_t> content_length) override;
  Status Append(std::string_view chunk) override;

  bool begun() const { return memory_.begun(); }
  // Closes the file; the response carries status and headers (and the body of a non-2xx).
  Result<Response> Finish();
  void Discard();

 private:
  std::string path_;
  ProgressCallback progress_;
  MemorySink memory_;
  std::ofstream file_;
  bool to_file_ = false;
  std::uint64_t written_ = 0;
  std::optional<std::uint64_t> total_;
};

}  // namespace kelvarin::http
