/*
 * Takes a fresh snapshot of the process environment and erases the listed secret keys from that
 * copy; absent keys are skipped.
 */
#include "config/child_environment.hpp"

#include <string>

namespace kelvarin::config {

platform::EnvironmentMap WithoutSecrets(platform::EnvironmentMap environment) {
  for (const std::string_view key : kSecretEnvironmentKeys) environment.erase(std::string(key));
  return environment;
}

platform::EnvironmentMap ChildEnvironment() {
  return WithoutSecrets(platform::EnvironmentSnapshot());
}

}  // namespace kelvarin::config
