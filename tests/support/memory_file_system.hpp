// A FileSystem held in memory, for the footprint's acts and their failure paths without a disk:
// folders (protected or open to others), files with the judgement a test gives them, links, and
// failures injected per operation and path. An open file keeps writing into its contents after
// the entry is removed or replaced, as a descriptor held on a POSIX file does. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "footprint/file_system.hpp"

namespace kelvarin::testing {

class MemoryFileSystem final : public footprint::FileSystem {
 public:
  enum class Op {
    kInspect,
    kList,
    kEnsure,
    kCheck,
    kCreate,
    kWrite,
    kSync,
    kOpen,
    kRename,
    kRemove,
    kHide
  };

  // The next `times` calls of `op` on `path` fail with `error` (`path` empty: any path), once
  // `after` such calls have succeeded.
  void FailOn(Op op, std::string path, Error error, int times = 1, int after = 0);

  // What a test plants; missing parents become protected folders.
  struct Judgement {
    std::string foreign;
    std::string open_to_others;
  };
  void AddFile(const std::string& path, std::string content, Judgement judgement = {});
  // `open_reason` empty: protected.
  void AddFolder(const std::string& path, std::string open_reason = {});
  void AddLink(const std::string& path, std::string target);
  // A second name for the file at `existing` (a hard link): the same content and identity.
  void AddSecondName(const std::string& path, const std::string& existing);

  std::optional<std::string> Content(const std::string& path) const;
  bool Exists(const std::string& path) const;
  bool IsHidden(const std::string& path) const;
  // Every entry's path, sorted.
  std::vector<std::string> Paths() const;

  Result<platform::EntryInfo> Inspect(const std::string& path) override;
  Result<std::vector<std::string>> List(const std::string& folder) override;
  Result<platform::DirectoryOutcome> EnsureProtectedFolder(
      const std::string& path, platform::DirectoryAccess access) override;
  Result<std::string> CheckProtectedFolder(const std::string& path,
                                           platform::DirectoryAccess access) override;
  Result<std::unique_ptr<footprint::WritableFile>> CreateNew(const std::string& path,
                                                             std::uint32_t mode) override;
  Result<std::unique_ptr<footprint::ReadableFile>> OpenOwn(const std::string& path) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Status Remove(const std::string& path) override;
  Status Hide(const std::string& path) override;

  struct Node {
    platform::EntryKind kind = platform::EntryKind::kFile;
    std::shared_ptr<std::string> content = std::make_shared<std::string>();
    Judgement judgement;
    std::string open_reason;  // folders: why they are not protected
    std::string link_target;
    std::uint64_t index = 0;
    bool hidden = false;
  };

 private:
  struct Fault {
    Op op;
    std::string path;
    Error error;
    int times;
    int after;
  };

  std::optional<Error> TakeFault(Op op, const std::string& path);
  Node* Find(const std::string& path);
  bool HasChildren(const std::string& path) const;
  void AddParents(const std::string& path);
  void Put(const std::string& path, Node node);

  mutable std::mutex mutex_;
  std::map<std::string, Node> nodes_;
  std::vector<Fault> faults_;
  std::uint64_t next_index_ = 1;

  friend class MemoryWritableFile;
};

}  // namespace kelvarin::testing
