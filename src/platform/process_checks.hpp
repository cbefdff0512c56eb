// Shared by the process implementations only: what every platform refuses in a ProcessSpec
// before anything is started.
#pragma once

#include "base/error.hpp"
#include "platform/process.hpp"

namespace kelvarin::platform {

enum class StartKind {
  kCaptured,  // Execute
  kStreamed,  // StreamProcess and RunProcess
  kDetached,  // StartDetached
};

// Fails, naming the program, when `spec` asks for what a start of this kind cannot give.
Status CheckSpec(const ProcessSpec& spec, StartKind kind);

}  // namespace kelvarin::platform
