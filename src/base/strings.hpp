// Text helpers shared by every module. Inputs are UTF-8; pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::strings {

// Double-quoted with escapes, printable non-ASCII kept as is (the usual %q form).
std::string Quote(std::string_view text);

std::string_view TrimSpace(std::string_view text);            // Unicode white space
std::vector<std::string_view> Fields(std::string_view text);  // split at runs of white space
// Every piece between separators, empty ones included: "a,,b" gives "a", "", "b".
std::vector<std::string_view> Split(std::string_view text, char separator);
std::string Join(const std::vector<std::string_view>& parts, std::string_view separator);

std::string ToLowerAscii(std::string_view text);
// Upper-cases ASCII letters and the two non-ASCII letters whose upper case is ASCII (dotless i,
// long s); every other character keeps its bytes. Matching ASCII keywords against the result is
// exactly matching them against the full Unicode upper case.
std::string ToUpperForAsciiMatch(std::string_view text);
// Case-insensitive equality under simple Unicode case folding, for ASCII words: besides ASCII
// case it folds the Kelvin sign to k and long s to s.
bool EqualFoldAscii(std::string_view text, std::string_view ascii_word);

bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix);

}  // namespace kelvarin::strings
