/*
 * Turns a point in time and a UTC offset into text. ToCivil shifts the time by the offset and
 * splits it into calendar fields; DateTime joins those with the separators of the wanted format.
 * The RFC 3339 forms then add the offset, and Rfc3339Nano puts the fraction before it. The offset
 * has to go to both ToCivil and Offset, or the clock shown would not match the suffix.
 */
#include "base/time_format.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace kelvarin::timefmt {

namespace {

// Date and clock as read at the given offset, no longer in UTC; nanos is the part below one
// second, 0 to 999999999.
struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
  long long nanos;
};

Civil ToCivil(TimePoint time, std::chrono::seconds utc_offset) {
  using namespace std::chrono;
  // The offset is added before the split into days, so it can move the date: 23:30 UTC at +01:00
  // becomes 00:30 of the next day.
  const auto local = time_point_cast<nanoseconds>(time) + utc_offset;
  // Rounds down, also before 1970: half a second before the epoch belongs to the previous day at
  // 23:59:59 plus 500000000 ns. Truncation would leave a negative time of day.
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

// Zero-padded to `width` digits; records are stamped with this, so it avoids printf.
void AppendPadded(std::string& out, unsigned value, int width) {
  // Ten digits hold the largest 32-bit value. They are collected lowest first and written out
  // backwards: 7 at width 2 gets one pad zero and becomes "07".
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && count < 10);
  for (int pad = count; pad < width; ++pad) out += '0';
  while (count > 0) out += digits[--count];
}

std::string DateTime(const Civil& c, char date_separator, char middle) {
  std::string text;
  text.reserve(32);
  // The system clock's nanoseconds reach from 1677 to 2262: the year has four digits.
  AppendPadded(text, static_cast<unsigned>(c.year), 4);
  // The separator comes before its value, so the year stands alone in front and `middle` falls
  // between day and hour.
  for (const auto& [separator, value] : {std::pair{date_separator, c.month},
                                         {date_separator, c.day},
                                         {middle, c.hour},
                                         {':', c.minute},
                                         {':', c.second}}) {
    text += separator;
    AppendPadded(text, value, 2);
  }
  return text;
}

std::string Fraction(long long nanos) {
  // Without this, stripping the zeros would leave a lone point.
  if (nanos == 0) return {};
  char buffer[32];
  // Nine digits keep the place value: 120000000 gives ".120000000", cut to ".12", and 1 gives
  // ".000000001". The stripping stops at the point at the latest.
  std::snprintf(buffer, sizeof buffer, ".%09lld", nanos);
  std::string fraction = buffer;
  while (fraction.back() == '0') fraction.pop_back();
  return fraction;
}

std::string Offset(std::chrono::seconds utc_offset) {
  const long long total = utc_offset.count();
  if (total == 0) return "Z";
  // The sign is taken from `total`, so the minutes are counted from the absolute value: -19800 s
  // is 330 minutes, written "-05:30". Seconds beyond a whole minute are dropped.
  const auto minutes = static_cast<unsigned>(std::llabs(total) / 60);
  std::string text(1, total < 0 ? '-' : '+');
  AppendPadded(text, minutes / 60, 2);
  text += ':';
  AppendPadded(text, minutes % 60, 2);
  return text;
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

}  // namespace kelvarin::timefmt
