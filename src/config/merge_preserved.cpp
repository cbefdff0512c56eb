#include "config/config.hpp"
#include "logging/logger.hpp"

// Apart from config.cpp, the only part of the record that logs: binding and writing settings then
// need no logger, and the fuzz targets link them without one.

namespace kelvarin::config {

void Config::MergePreservedFromFile(const std::map<std::string, std::string>& stored,
                                    const logging::Logger* logger) {
  const auto& validators = PreservedKeyValidators();
  for (const auto& [key, value] : stored) {
    const auto validator = validators.find(key);
    if (validator == validators.end()) {
      if (logger)
        logger->Info().Str("key", key).Msg("ignoring non-whitelisted env key from stored file");
    } else if (preserved.contains(key)) {
      // The process environment wins.
    } else if (validator->second(value)) {
      preserved[key] = value;
      if (logger) logger->Debug().Str("key", key).Msg("preserved host env from stored file");
    } else if (logger) {
      logger->Info().Str("key", key).Msg("ignoring invalid value for env key from stored file");
    }
  }
}

}  // namespace kelvarin::config
