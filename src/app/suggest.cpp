/*
 * Suggests visible commands for a mistyped name, comparing it with each one by edit distance and
 * by prefix, and returns the matches in the order of the command table.
 */
#include <algorithm>
#include <numeric>

#include "app/command_parser.hpp"

namespace kelvarin::app {

namespace {

constexpr std::size_t kMaxSuggestionDistance = 2;

// Levenshtein distance, case-sensitive, keeping just two rows of the table. Swapped letters cost
// two: "stpo" to "stop" is two substitutions, still within the limit.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> previous(b.size() + 1);
  std::iota(previous.begin(), previous.end(), 0);
  std::vector<std::size_t> current(b.size() + 1);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    std::swap(previous, current);
  }
  // The swap leaves the last finished row in `previous`. With an empty `a` this is the initial
  // row, giving b's length.
  return previous[b.size()];
}

}  // namespace

std::vector<std::string> SuggestCommands(std::string_view typed) {
  std::vector<std::string> suggestions;
  if (typed.empty()) return suggestions;
  for (const CommandSpec& command : Commands()) {
    if (command.hidden) continue;
    // The prefix test catches abbreviations beyond the distance limit: "uninst" is three
    // insertions away from "uninstall".
    if (EditDistance(typed, command.name) <= kMaxSuggestionDistance ||
        command.name.starts_with(typed)) {
      suggestions.emplace_back(command.name);
    }
  }
  return suggestions;
}

}  // namespace kelvarin::app
