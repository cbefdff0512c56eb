// Environment variables changed for one test and restored on scope exit, also when an assertion
// ends the test early. Main test thread only, like the process environment it changes.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace kelvarin::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  ScopedEnv& Set(const std::string& name, const std::string& value);
  ScopedEnv& Unset(const std::string& name);

 private:
  void Remember(const std::string& name);

  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace kelvarin::testing
