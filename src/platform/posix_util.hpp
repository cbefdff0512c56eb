// Shared by the POSIX platform files only.
#pragma once

#include <spawn.h>
#include <unistd.h>

#include <string_view>

#include "base/error.hpp"
#include "base/handle.hpp"

namespace kelvarin::platform {

Error PosixError(std::string_view operation, int error_number);

struct FdTraits {
  using Value = int;
  static Value Invalid() { return -1; }
  static bool IsValid(Value fd) { return fd >= 0; }
  static void Close(Value fd) { ::close(fd); }
};
using UniqueFd = UniqueHandle<FdTraits>;

// The file actions of one posix_spawn call.
class SpawnFileActions {
 public:
  SpawnFileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace kelvarin::platform
