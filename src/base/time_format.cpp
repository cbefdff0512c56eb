#include "base/time_format.hpp"

#include <cstdio>
#include <cstdlib>

namespace kelvarin::timefmt {

namespace {

struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
  long long nanos;
};

Civil ToCivil(TimePoint time, std::chrono::seconds utc_offset) {
  using namespace std::chrono;
  const auto local = time_point_cast<nanoseconds>(time) + utc_offset;
  const auto day_start = floor<days>(local);
  const year_month_day date{day_start};
  const hh_mm_ss clock{floor<nanoseconds>(local - day_start)};
  return Civil{static_cast<int>(date.year()),
               static_cast<unsigned>(date.month()),
               static_cast<unsigned>(date.day()),
               static_cast<unsigned>(clock.hours().count()),
               static_cast<unsigned>(clock.minutes().count()),
               static_cast<unsigned>(clock.seconds().count()),
               clock.subseconds().count()};
}

std::string DateTime(const Civil& c, char date_separator, char middle) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d%c%02u%c%02u%c%02u:%02u:%02u", c.year, date_separator,
                c.month, date_separator, c.day, middle, c.hour, c.minute, c.second);
  return buffer;
}

std::string Fraction(long long nanos) {
  if (nanos == 0) return {};
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, ".%09lld", nanos);
  std::string fraction = buffer;
  while (fraction.back() == '0') fraction.pop_back();
  return fraction;
}

// `value` / `unit` with the fraction's trailing zeros dropped: (1500, 1000) gives "1.5".
std::string Decimal(long long value, long long unit) {
  std::string text = std::to_string(value / unit);
  long long rest = value % unit;
  if (rest == 0) return text;
  std::string fraction;
  for (long long digit = unit / 10; digit > 0; digit /= 10) {
    fraction += static_cast<char>('0' + rest / digit);
    rest %= digit;
  }
  while (fraction.back() == '0') fraction.pop_back();
  return text + "." + fraction;
}

std::string Offset(std::chrono::seconds utc_offset) {
  const long long total = utc_offset.count();
  if (total == 0) return "Z";
  const long long minutes = std::llabs(total) / 60;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%c%02lld:%02lld", total < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return buffer;
}

}  // namespace

std::string Rfc3339Nano(TimePoint time, std::chrono::seconds utc_offset) {
  const Civil c = ToCivil(time, utc_offset);
  return DateTime(c, '-', 'T') + Fraction(c.nanos) + Offset(utc_offset);
}

std::string Rfc3339(TimePoint time, std::chrono::seconds utc_offset) {
  return DateTime(ToCivil(time, utc_offset), '-', 'T') + Offset(utc_offset);
}

std::string SlashDateTime(TimePoint time, std::chrono::seconds utc_offset) {
  return DateTime(ToCivil(time, utc_offset), '/', ' ');
}

std::string DurationText(std::chrono::nanoseconds duration) {
  long long nanos = duration.count();
  const std::string sign = nanos < 0 ? "-" : "";
  nanos = std::llabs(nanos);
  if (nanos == 0) return "0s";
  if (nanos < 1'000) return sign + std::to_string(nanos) + "ns";
  if (nanos < 1'000'000) return sign + Decimal(nanos, 1'000) + "\u00b5s";
  if (nanos < 1'000'000'000) return sign + Decimal(nanos, 1'000'000) + "ms";
  constexpr long long kSecond = 1'000'000'000;
  const long long hours = nanos / (3600 * kSecond);
  const long long minutes = nanos / (60 * kSecond) % 60;
  std::string text = sign;
  if (hours > 0) text += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) text += std::to_string(minutes) + "m";
  return text + Decimal(nanos % (60 * kSecond), kSecond) + "s";
}

}  // namespace kelvarin::timefmt
