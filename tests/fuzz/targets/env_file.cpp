// The environment file. Whatever the text, the reader gives pairs whose keys and values are
// trimmed, hold no line feed, and whose keys hold no '=' and start no comment. Written back, a
// pair holding CR or NUL is refused; every other pair reads back with the same key, and with the
// same value unless quotes or blanks at its ends are lost, as the reader's leniency has it.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.hpp"
#include "config/env_file.hpp"
#include "expect.hpp"

namespace {

using kelvarin::config::EnvPairs;
using kelvarin::fuzz::Broken;
using kelvarin::fuzz::Expect;

constexpr std::string_view kLineBreaksAndNul("\r\n\0", 3);

bool Trimmed(std::string_view text) { return kelvarin::strings::TrimSpace(text) == text; }

bool IsQuote(char c) { return c == '"' || c == '\''; }

void CheckPair(const std::string& key, const std::string& value) {
  Expect(Trimmed(key), "keys are trimmed", key);
  Expect(key.find_first_of("=\n") == std::string::npos, "keys hold no '=' and no line feed", key);
  Expect(!key.starts_with('#'), "a comment gives no key", key);
  Expect(value.find('\n') == std::string::npos, "values hold no line feed", value);
  Expect(value.empty() || (!IsQuote(value.front()) && !IsQuote(value.back())),
         "quotes at a value's ends are taken off", value);
}

bool Refused(const EnvPairs& pairs) {
  for (const auto& [key, value] : pairs) {
    if (key.find_first_of(kLineBreaksAndNul) != std::string::npos ||
        value.find_first_of(kLineBreaksAndNul) != std::string::npos)
      return true;
  }
  return false;
}

void CheckWrittenBack(const EnvPairs& pairs) {
  const kelvarin::Result<std::string> text = kelvarin::config::FormatEnvPairs(pairs);
  if (Refused(pairs)) {
    Expect(!text.ok() && text.error().Message().ends_with("it holds CR, LF or NUL"),
           "a pair holding CR, LF or NUL is refused");
    return;
  }
  Expect(text.ok(), "every other pair is written");
  const EnvPairs again = kelvarin::config::ParseEnvText(*text);
  Expect(again.size() == pairs.size(), "every written pair reads back");
  for (const auto& [key, value] : pairs) {
    const auto found = again.find(key);
    if (found == again.end()) Broken("a written key reads back", key);
    if (Trimmed(value) && found->second != value) Broken("a written value reads back", value);
  }
  std::vector<std::string> lines;
  for (const auto& [key, value] : pairs) lines.push_back(key + "=" + value);
  const kelvarin::Result<std::string> sorted = kelvarin::config::FormatEnvLines(lines);
  Expect(sorted.ok() && kelvarin::config::ParseEnvText(*sorted) == again,
         "lines written in their own order read back as the pairs do");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const EnvPairs pairs = kelvarin::config::ParseEnvText(kelvarin::fuzz::AsText(data, size));
  for (const auto& [key, value] : pairs) CheckPair(key, value);
  CheckWrittenBack(pairs);
  return 0;
}
