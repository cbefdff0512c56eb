/*
 * Draws 16 bytes from the caller's random source and spells them as hexadecimal text; if the
 * source fails, no id is made.
 */
#include "daemon/boot_id.hpp"

#include <array>

namespace kelvarin::daemon {

Result<std::string> MintBootID(const RandomSource& random) {
  std::array<std::uint8_t, 16> bytes{};
  if (Status filled = random(bytes); !filled.ok()) return Wrap("mint boot-id", filled.error());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  id.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    // For example, 0xa5 adds 'a', then '5'.
    id.push_back(kDigits[byte >> 4]);
    id.push_back(kDigits[byte & 0x0f]);
  }
  return id;
}

}  // namespace kelvarin::daemon
