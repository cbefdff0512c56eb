// What the agent's child processes see of its environment. The device and enrollment tokens and
// the release source's access token live in the agent's own environment (the env file is loaded
// into it); no child needs them.
// The uninstall finalizer, which reports back with the device token, is the one exception and
// is given its environment explicitly.
#pragma once

#include <array>
#include <string_view>

#include "platform/environment.hpp"

namespace kelvarin::config {

inline constexpr std::array<std::string_view, 5> kSecretEnvironmentKeys = {
    "TOKEN", "KELVARIN_TOKEN", "ENROLL_TOKEN", "KELVARIN_ENROLL_TOKEN", "SELF_UPDATE_ACCESS_TOKEN"};

platform::EnvironmentMap WithoutSecrets(platform::EnvironmentMap environment);

// The process environment without the secrets, read anew on every call.
platform::EnvironmentMap ChildEnvironment();

}  // namespace kelvarin::config
