// Where the tests find the programs the build made, and scratch folders that clean up after
// themselves.
#pragma once

#include <string>
#include <string_view>

namespace kelvarin::testing {

// Full path of a program built next to the tests (fake_osqueryi) or of the product
// (kelvarin-collector), with the platform's executable suffix.
std::string BuiltProgram(std::string_view name);

// A file of the source tree, by its path from the repository's root ("scripts/x.sh"), as the
// host sees it (a Unix path in both builds).
std::string RepositoryFile(std::string_view relative);

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace kelvarin::testing
