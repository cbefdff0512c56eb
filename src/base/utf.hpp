// UTF-8 is the text encoding inside the program; UTF-16 appears only at the Win32 boundary.
// Invalid input bytes become U+FFFD. Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvarin::utf {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[pos] and advances pos. An invalid or truncated sequence
// yields kReplacement and advances one byte, the way Go and the WHATWG decoder resync.
char32_t DecodeNext(std::string_view text, std::size_t& pos);
void AppendUtf8(std::string& out, char32_t code_point);

bool IsValid(std::string_view text);
std::string Sanitize(std::string_view text);

// Sanitize for a text that arrives in pieces: the output is Sanitize of the whole text, wherever
// the cuts fall. One text per instance, fed from one thread.
class StreamSanitizer {
 public:
  // Appends the sanitized form of `piece` to `out`; a sequence cut off at its end waits for the
  // next piece.
  void Feed(std::string_view piece, std::string& out);
  // The text ended: a sequence still waiting is sanitized as a truncated one.
  void Finish(std::string& out);

 private:
  std::string pending_;
};

// The length of `text` without the start of a multi-byte sequence cut off at its end (at most
// 3 bytes), which the text's next piece may complete. Nothing else is judged: invalid bytes count
// as complete.
std::size_t CompletePrefixLength(std::string_view text);

// Unicode White_Space.
bool IsSpace(char32_t c);

std::u16string ToUtf16(std::string_view text);
std::string FromUtf16(std::u16string_view text);
std::wstring Widen(std::string_view text);  // for wchar_t APIs (UTF-16 on Windows)
std::string Narrow(std::wstring_view text);

}  // namespace kelvarin::utf
