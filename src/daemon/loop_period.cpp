#include "daemon/loop_period.hpp"

#include <charconv>

#include "config/config.hpp"

namespace kelvarin::daemon {

namespace {

bool InRange(std::int64_t value, Clock::Duration unit) {
  return value > 0 && value <= kMaxLoopPeriod / unit;
}

// The default text of the configuration's table. Every period key has one; a key without it
// gets a single unit, which is still a valid period.
std::int64_t DefaultValue(std::string_view key) {
  for (const config::BoundField& field : config::BoundFields()) {
    if (field.key != key) continue;
    std::int64_t value = 0;
    const std::string_view text = field.default_text;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size()) return value;
  }
  return 1;
}

}  // namespace

Clock::Duration LoopPeriod(const PeriodSetting& setting, const logging::Logger& logger) {
  if (InRange(setting.value, setting.unit)) return setting.value * setting.unit;
  const std::int64_t fallback = DefaultValue(setting.key);
  logger.Warn()
      .Str("setting", setting.key)
      .Int("configured", setting.value)
      .Int("default", fallback)
      .Msg("invalid loop period; using the default");
  return fallback * setting.unit;
}

}  // namespace kelvarin::daemon
