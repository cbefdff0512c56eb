// Shell-style file-name patterns: `*` matches any run of characters, `?` one character, and
// `[...]` one character of a class (ranges `a-z`, negation with a leading `^` or `!`). A
// backslash has no special meaning, as in Windows file names. A pattern is checked whole before
// it is used, so a malformed one fails whatever the name. Characters are UTF-8 code points.
// Pure functions, thread-safe.
#pragma once

#include <string_view>

#include "base/error.hpp"

namespace kelvarin::glob {

inline constexpr ErrorKind kErrBadPattern{"syntax error in pattern"};

// Success when `pattern` is well formed; otherwise kErrBadPattern.
Status Validate(std::string_view pattern);
// Whether `name` matches `pattern` as a whole; kErrBadPattern for a malformed pattern.
Result<bool> Match(std::string_view pattern, std::string_view name);

}  // namespace kelvarin::glob
