/*
 * Changes environment variables for a test and puts them back on destruction. Set and Unset both
 * call Remember before touching a variable, and the destructor replays what was saved.
 */
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include "platform/environment.hpp"

namespace kelvarin::testing {

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    const Status restored = value ? platform::SetEnv(name, *value) : platform::UnsetEnv(name);
    EXPECT_TRUE(restored.ok()) << "restore " << name;
  }
}

void ScopedEnv::Remember(const std::string& name) {
  // Only the first value is kept, so after several changes the one from before this object
  // returns. An empty optional marks a variable that was not set, which is unset again.
  if (!saved_.contains(name)) saved_.emplace(name, platform::GetEnv(name));
}

ScopedEnv& ScopedEnv::Set(const std::string& name, const std::string& value) {
  Remember(name);
  EXPECT_TRUE(platform::SetEnv(name, value).ok()) << "set " << name;
  return *this;
}

ScopedEnv& ScopedEnv::Unset(const std::string& name) {
  Remember(name);
  EXPECT_TRUE(platform::UnsetEnv(name).ok()) << "unset " << name;
  return *this;
}

}  // namespace kelvarin::testing
