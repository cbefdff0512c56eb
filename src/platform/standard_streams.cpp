/*
 * Buffers text until a line feed, a flush or 4096 waiting bytes, then hands on its complete UTF-8
 * characters through a write function. StandardStreams puts two such buffers under std::cout and
 * std::cerr and takes them out again. The buffers set no put area, so each character or string
 * written reaches Append, which holds the lock.
 */
#include "platform/standard_streams.hpp"

#include <iostream>

#include "base/utf.hpp"

namespace kelvarin::platform {

namespace {

constexpr std::size_t kMaxWaiting = 4096;

}  // namespace

StreamRoute RouteFor(bool character_device, bool has_console_mode) {
  return character_device && has_console_mode ? StreamRoute::kConsoleText : StreamRoute::kBytes;
}

LineWriterBuffer::~LineWriterBuffer() {
  const std::lock_guard lock(mutex_);
  // Here even an unfinished character is handed on, as no more bytes can follow.
  if (!pending_.empty()) (void)write_(pending_);
}

LineWriterBuffer::int_type LineWriterBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  return Append(std::string_view(&byte, 1)) ? c : traits_type::eof();
}

std::streamsize LineWriterBuffer::xsputn(const char* text, std::streamsize count) {
  return Append(std::string_view(text, static_cast<std::size_t>(count))) ? count : 0;
}

int LineWriterBuffer::sync() {
  const std::lock_guard lock(mutex_);
  return WriteCompleteLocked() ? 0 : -1;
}

bool LineWriterBuffer::Append(std::string_view text) {
  const std::lock_guard lock(mutex_);
  pending_ += text;
  if (text.find('\n') == std::string_view::npos && pending_.size() < kMaxWaiting) return true;
  return WriteCompleteLocked();
}

bool LineWriterBuffer::WriteCompleteLocked() {
  const std::size_t complete = utf::CompletePrefixLength(pending_);
  // Nothing waits, or only the start of a character; that is no failure.
  if (complete == 0) return true;
  const bool written = write_(std::string_view(pending_).substr(0, complete));
  pending_.erase(0, complete);  // not offered again after a failure: the next text goes on
  return written;
}

StandardStreams::StandardStreams()
    : output_(
          [](std::string_view text) { return WriteStandardStream(StandardStream::kOutput, text); }),
      error_(
          [](std::string_view text) { return WriteStandardStream(StandardStream::kError, text); }),
      previous_output_(std::cout.rdbuf(&output_)),
      previous_error_(std::cerr.rdbuf(&error_)) {}

StandardStreams::~StandardStreams() {
  // Flushed while the buffers are still attached; they are destroyed only after this body, once
  // the streams no longer point to them.
  std::cout.flush();
  std::cerr.flush();
  std::cout.rdbuf(previous_output_);
  std::cerr.rdbuf(previous_error_);
}

}  // namespace kelvarin::platform
