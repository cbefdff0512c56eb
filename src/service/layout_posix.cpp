/*
 * Supplies PosixLayout's environment input; an empty value selects the default root there.
 */
#include "platform/environment.hpp"
#include "service/layout.hpp"

namespace kelvarin::service {

InstallLayout CurrentLayout(std::string_view app_name) {
  return PosixLayout(platform::GetEnvOrEmpty("KELVARIN_DATA_ROOT"), app_name);
}

}  // namespace kelvarin::service
