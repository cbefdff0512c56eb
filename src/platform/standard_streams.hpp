// The process's standard output and error. The program's text is UTF-8: a console is given it as
// characters (on Windows through WriteConsoleW, whatever the console's code page, which is left as
// it was), anything else (a pipe, a file, the null device) the bytes unchanged, with "\n" never
// turned into CRLF. Thread-safe.
#pragma once

#include <functional>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

namespace kelvarin::platform {

enum class StandardStream { kOutput, kError };

// How text reaches a stream. Only a console takes characters: the null device is a character
// device too, but has no console mode.
enum class StreamRoute { kConsoleText, kBytes };
StreamRoute RouteFor(bool character_device, bool has_console_mode);

// Writes all of `text`, in one call to the system where it allows; false when the system refused
// it or the process has no such stream (a service).
bool WriteStandardStream(StandardStream stream, std::string_view text);

// A stream buffer that hands its text on to `write` at each line feed, on flush and when 4 KiB
// wait, never splitting a multi-byte character between two calls. Its own lock serializes the
// threads writing to it.
class LineWriterBuffer final : public std::streambuf {
 public:
  using Write = std::function<bool(std::string_view)>;
  explicit LineWriterBuffer(Write write) : write_(std::move(write)) {}
  ~LineWriterBuffer() override;  // hands on whatever still waits
  LineWriterBuffer(const LineWriterBuffer&) = delete;
  LineWriterBuffer& operator=(const LineWriterBuffer&) = delete;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  // Hands on every complete character waiting; false when `write_` failed.
  bool WriteCompleteLocked();
  bool Append(std::string_view text);

  std::mutex mutex_;
  std::string pending_;
  const Write write_;
};

// For its lifetime std::cout and std::cerr write through WriteStandardStream, by lines. One, at
// the start of main; its end flushes them and gives them their own buffers back.
class StandardStreams {
 public:
  StandardStreams();
  ~StandardStreams();
  StandardStreams(const StandardStreams&) = delete;
  StandardStreams& operator=(const StandardStreams&) = delete;

 private:
  LineWriterBuffer output_;
  LineWriterBuffer error_;
  std::streambuf* const previous_output_;
  std::streambuf* const previous_error_;
};

}  // namespace kelvarin::platform
