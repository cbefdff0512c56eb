/*
 * Names the calling thread through pthread_setname_np, first cutting a long name back to a UTF-8
 * character boundary.
 */
#include <pthread.h>

#include <cstddef>
#include <string>

#include "platform/thread_name.hpp"

namespace kelvarin::platform {

namespace {

// The kernel's limit, without the terminating null.
constexpr std::size_t kMaxNameBytes = 15;

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string Shortened(std::string_view name) {
  if (name.size() <= kMaxNameBytes) return std::string(name);
  // Fourteen ASCII letters and a two-byte letter make 16 bytes: byte 15 is a continuation, so end
  // drops to 14.
  std::size_t end = kMaxNameBytes;
  while (end > 0 && IsContinuationByte(name[end])) --end;
  return std::string(name.substr(0, end));
}

}  // namespace

void NameCurrentThread(std::string_view name) {
  (void)::pthread_setname_np(::pthread_self(), Shortened(name).c_str());
}

}  // namespace kelvarin::platform
