// What the service code is built from: the shared configuration and the logger. A header of its
// own so that the service's Windows files can take it without seeing the Manager interface,
// whose operation names <windows.h> would turn into macros there.
#pragma once

#include "config/config.hpp"
#include "logging/logger.hpp"

namespace kelvarin::service {

struct Dependencies {
  config::ConfigPtr Config;
  logging::LoggerPtr Logger;
};

}  // namespace kelvarin::service
