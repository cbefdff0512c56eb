#include "http/retry_after.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/strings.hpp"

namespace kelvarin::http {

namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

// Beyond any cap a caller applies, and far from overflowing a duration.
constexpr std::int64_t kMaxDelaySeconds = std::int64_t{1} << 40;

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<seconds> DelaySeconds(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value < kMaxDelaySeconds) value = value * 10 + (c - '0');
  }
  return seconds(std::min(value, kMaxDelaySeconds));
}

// Reads the pieces of a date from left to right; any mismatch leaves it failed.
class DateScanner {
 public:
  explicit DateScanner(std::string_view text) : rest_(text) {}

  bool Ok() const { return ok_; }
  bool AtEnd() const { return rest_.empty(); }

  void Literal(std::string_view expected) {
    if (ok_ && rest_.substr(0, expected.size()) == expected) {
      rest_.remove_prefix(expected.size());
    } else {
      ok_ = false;
    }
  }
  // Exactly `digits` digits; with `leading_space`, a space may stand for the first one.
  int Number(std::size_t digits, bool leading_space = false) {
    if (leading_space && ok_ && !rest_.empty() && rest_.front() == ' ') {
      rest_.remove_prefix(1);
      --digits;
    }
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      if (!ok_ || rest_.empty() || rest_.front() < '0' || rest_.front() > '9') {
        ok_ = false;
        return 0;
      }
      value = value * 10 + (rest_.front() - '0');
      rest_.remove_prefix(1);
    }
    return value;
  }
  unsigned Month() {
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
      if (ok_ && rest_.substr(0, 3) == kMonths[i]) {
        rest_.remove_prefix(3);
        return static_cast<unsigned>(i + 1);
      }
    }
    ok_ = false;
    return 0;
  }
  // A day name: skipped up to the given separator, which is consumed.
  void SkipUntil(char separator) {
    const std::size_t at = rest_.find(separator);
    if (!ok_ || at == std::string_view::npos || at == 0) {
      ok_ = false;
      return;
    }
    rest_.remove_prefix(at + 1);
  }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

struct DateParts {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

void ReadTime(DateScanner& scan, DateParts& parts) {
  parts.hour = scan.Number(2);
  scan.Literal(":");
  parts.minute = scan.Number(2);
  scan.Literal(":");
  parts.second = scan.Number(2);
}

// Sun, 06 Nov 1994 08:49:37 GMT
std::optional<DateParts> ImfFixdate(std::string_view text) {
  DateScanner scan(text);
  DateParts parts;
  scan.SkipUntil(',');
  scan.Literal(" ");
  parts.day = static_cast<unsigned>(scan.Number(2));
  scan.Literal(" ");
  parts.month = scan.Month();
  scan.Literal(" ");
  parts.year = scan.Number(4);
  scan.Literal(" ");
  ReadTime(scan, parts);
  scan.Literal(" GMT");
  if (!scan.Ok() || !scan.AtEnd()) return std::nullopt;
  return parts;
}

// Sunday, 06-Nov-94 08:49:37 GMT: a two-digit year more than 50 years ahead is in the past.
std::optional<DateParts> Rfc850Date(std::string_view text, int current_year) {
  DateScanner scan(text);
  DateParts parts;
  scan.SkipUntil(',');
  scan.Literal(" ");
  parts.day = static_cast<unsigned>(scan.Number(2));
  scan.Literal("-");
  parts.month = scan.Month();
  scan.Literal("-");
  const int two_digits = scan.Number(2);
  scan.Literal(" ");
  ReadTime(scan, parts);
  scan.Literal(" GMT");
  if (!scan.Ok() || !scan.AtEnd()) return std::nullopt;
  parts.year = current_year / 100 * 100 + two_digits;
  if (parts.year > current_year + 50) parts.year -= 100;
  return parts;
}

// Sun Nov  6 08:49:37 1994
std::optional<DateParts> AsctimeDate(std::string_view text) {
  DateScanner scan(text);
  DateParts parts;
  scan.SkipUntil(' ');
  parts.month = scan.Month();
  scan.Literal(" ");
  parts.day = static_cast<unsigned>(scan.Number(2, /*leading_space=*/true));
  scan.Literal(" ");
  ReadTime(scan, parts);
  scan.Literal(" ");
  parts.year = scan.Number(4);
  if (!scan.Ok() || !scan.AtEnd()) return std::nullopt;
  return parts;
}

std::optional<sys_seconds> ToTime(const DateParts& parts) {
  const std::chrono::year_month_day date{
      std::chrono::year(parts.year), std::chrono::month(parts.month), std::chrono::day(parts.day)};
  if (!date.ok() || parts.hour > 23 || parts.minute > 59 || parts.second > 60) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(parts.hour) +
         std::chrono::minutes(parts.minute) + seconds(parts.second);
}

std::optional<sys_seconds> HttpDate(std::string_view text,
                                    std::chrono::system_clock::time_point now) {
  const int current_year = static_cast<int>(
      std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(now)).year());
  std::optional<DateParts> parts = ImfFixdate(text);
  if (!parts) parts = Rfc850Date(text, current_year);
  if (!parts) parts = AsctimeDate(text);
  if (!parts) return std::nullopt;
  return ToTime(*parts);
}

}  // namespace

std::optional<seconds> ParseRetryAfter(std::string_view value,
                                       std::chrono::system_clock::time_point now) {
  const std::string_view text = strings::TrimSpace(value);
  if (std::optional<seconds> delay = DelaySeconds(text)) return delay;
  const std::optional<sys_seconds> date = HttpDate(text, now);
  if (!date) return std::nullopt;
  const auto remaining = std::chrono::ceil<seconds>(*date - now);
  return std::clamp(remaining, seconds(0), seconds(kMaxDelaySeconds));
}

}  // namespace kelvarin::http
