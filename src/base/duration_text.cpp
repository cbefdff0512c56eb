#include "base/duration_text.hpp"

#include <cstdint>

namespace kelvarin {

namespace {

// `value` / 10^digits with the fraction's trailing zeros (and a bare point) removed. Built by
// appending only: inserting into the middle of the string made GCC 12 at -O2/-O3 warn falsely
// about overlapping and overflowing copies.
std::string Decimal(std::uint64_t value, int digits) {
  std::uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string text = std::to_string(value / scale);
  std::uint64_t fraction = value % scale;
  if (fraction == 0) return text;
  int shown = digits;
  while (fraction % 10 == 0) {
    fraction /= 10;
    --shown;
  }
  const std::string fraction_digits = std::to_string(fraction);
  text += '.';
  text.append(static_cast<std::size_t>(shown) - fraction_digits.size(), '0');
  text += fraction_digits;
  return text;
}

}  // namespace

std::string DurationText(std::chrono::nanoseconds duration) {
  const bool negative = duration.count() < 0;
  const std::uint64_t ns = negative ? 0 - static_cast<std::uint64_t>(duration.count())
                                    : static_cast<std::uint64_t>(duration.count());
  const std::string sign = negative ? "-" : "";
  if (ns == 0) return "0s";
  if (ns < 1000) return sign + std::to_string(ns) + "ns";
  if (ns < 1000000) return sign + Decimal(ns, 3) + "\xC2\xB5s";
  if (ns < 1000000000) return sign + Decimal(ns, 6) + "ms";
  const std::uint64_t total_seconds = ns / 1000000000;
  const std::string seconds = Decimal(ns % 60000000000, 9) + "s";
  if (total_seconds < 60) return sign + seconds;
  const std::uint64_t minutes = (total_seconds / 60) % 60;
  const std::uint64_t hours = total_seconds / 3600;
  const std::string rest = std::to_string(minutes) + "m" + seconds;
  return sign + (hours > 0 ? std::to_string(hours) + "h" + rest : rest);
}

}  // namespace kelvarin
