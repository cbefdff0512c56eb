/*
 * Builds the Windows install layout for an application name from the ProgramData and ProgramFiles
 * environment variables.
 */
#include "platform/environment.hpp"
#include "service/layout.hpp"

namespace kelvarin::service {

InstallLayout CurrentLayout(std::string_view app_name) {
  return WindowsLayout(platform::GetEnvOrEmpty("ProgramData"),
                       platform::GetEnvOrEmpty("ProgramFiles"), app_name);
}

}  // namespace kelvarin::service
