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

}  // namespace kelvarin::timefmt
