/*
 * Keeps a whole file tree in one map from normalised path to Node, with no tree structure: parents
 * and children are found by comparing paths. Tests plant entries and faults, then the FileSystem
 * operations first ask TakeFault whether to fail and only then look at or change the map. One
 * mutex guards the map, the faults and the contents being written. The public methods and the
 * writer's Write and Sync take it, while the private helpers expect it to be held already, since
 * it cannot be locked twice by one thread. Contents are shared strings, so a writer stays attached
 * to its node's contents wherever the entry goes.
 */
#include "support/memory_file_system.hpp"

#include <algorithm>

#include "base/path.hpp"
#include "platform/os_error.hpp"

namespace kelvarin::testing {

namespace {

// The form of every key in nodes_: "a/./b" and "a/x/../b" both become "a/b". It works on the text
// alone, so links are not followed.
std::string Normal(const std::string& path) {
  return PathToUtf8(PathFromUtf8(path).lexically_normal());
}

std::string ParentOf(const std::string& path) {
  return PathToUtf8(PathFromUtf8(Normal(path)).parent_path());
}

Error NotFound(const std::string& operation, const std::string& path) {
  return Error(operation + " " + path + ": no such file or directory", platform::kErrNotFound);
}

}  // namespace

// Writes go straight into the node's contents, which the file shares with the entry.
class MemoryWritableFile final : public footprint::WritableFile {
 public:
  MemoryWritableFile(MemoryFileSystem& files, std::string path,
                     std::shared_ptr<std::string> content)
      : files_(files), path_(std::move(path)), content_(std::move(content)) {}

  Status Write(std::string_view data) override {
    std::lock_guard lock(files_.mutex_);
    // Checked before the append, so a failed write leaves the contents unchanged.
    if (auto fault = files_.TakeFault(MemoryFileSystem::Op::kWrite, path_)) return *fault;
    content_->append(data);
    return {};
  }
  Status Sync() override {
    std::lock_guard lock(files_.mutex_);
    if (auto fault = files_.TakeFault(MemoryFileSystem::Op::kSync, path_)) return *fault;
    return {};
  }
  Status Close() override { return {}; }

 private:
  MemoryFileSystem& files_;
  std::string path_;
  std::shared_ptr<std::string> content_;
};

namespace {

// Reads from its own copy of the contents, taken when the file was opened. It therefore needs no
// lock, and later writes do not show in it.
class MemoryReadableFile final : public footprint::ReadableFile {
 public:
  explicit MemoryReadableFile(std::string content) : content_(std::move(content)) {}
  Result<std::size_t> Read(std::span<char> buffer) override {
    Result<std::size_t> n = ReadAt(position_, buffer);
    // Only Read moves the position; ReadAt leaves it where it was.
    if (n.ok()) position_ += *n;
    return n;
  }
  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<char> buffer) override {
    // This test must come before the subtraction below, which would wrap around for an offset past
    // the end. With 10 bytes of content and a buffer of 4, offset 8 gives 2 bytes and offset 10
    // gives 0.
    if (offset >= content_.size()) return std::size_t{0};
    const std::size_t n =
        std::min<std::size_t>(buffer.size(), content_.size() - static_cast<std::size_t>(offset));
    content_.copy(buffer.data(), n, static_cast<std::size_t>(offset));
    return n;
  }
  std::uint64_t Size() const override { return content_.size(); }

 private:
  std::string content_;
  std::uint64_t position_ = 0;
};

}  // namespace

void MemoryFileSystem::FailOn(Op op, std::string path, Error error, int times, int after) {
  std::lock_guard lock(mutex_);
  // The path is normalised because TakeFault compares it with a normalised one. Faults are tried
  // in the order they were added.
  faults_.push_back(Fault{op, path.empty() ? path : Normal(path), std::move(error), times, after});
}

// Uses up one call of the first fault that matches, and gives its error or nothing. With times 2
// and after 1, the first call passes, the second and third fail, and the fourth passes because the
// fault is gone.
std::optional<Error> MemoryFileSystem::TakeFault(Op op, const std::string& path) {
  const std::string normal = Normal(path);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->op != op || (!it->path.empty() && it->path != normal)) continue;
    if (it->after > 0) {
      --it->after;
      // The search ends here, so a later fault for the same call is neither raised nor counted
      // down while this one is still waiting.
      return std::nullopt;
    }
    // Copied before the erase below destroys the fault.
    Error error = it->error;
    if (--it->times == 0) faults_.erase(it);
    return error;
  }
  return std::nullopt;
}

void MemoryFileSystem::AddParents(const std::string& path) {
  const std::string parent = ParentOf(path);
  // Ends the recursion: a relative name such as "a" has an empty parent, a root is its own parent,
  // and an existing parent is left as it is, whatever its kind.
  if (parent.empty() || parent == Normal(path) || nodes_.contains(parent)) return;
  // Outermost first: for "a/b/c", "a" is added before "a/b".
  AddParents(parent);
  Node folder;
  folder.kind = platform::EntryKind::kFolder;
  Put(parent, std::move(folder));
}

// Gives the node a fresh index, and so a new identity, even when it replaces an entry at the same
// path. Code that must keep an identity writes to nodes_ directly instead.
void MemoryFileSystem::Put(const std::string& path, Node node) {
  node.index = next_index_++;
  nodes_[Normal(path)] = std::move(node);
}

void MemoryFileSystem::AddFile(const std::string& path, std::string content, Judgement judgement) {
  std::lock_guard lock(mutex_);
  AddParents(path);
  Node node;
  *node.content = std::move(content);
  node.judgement = std::move(judgement);
  Put(path, std::move(node));
}

void MemoryFileSystem::AddFolder(const std::string& path, std::string open_reason) {
  std::lock_guard lock(mutex_);
  AddParents(path);
  Node node;
  node.kind = platform::EntryKind::kFolder;
  node.open_reason = std::move(open_reason);
  Put(path, std::move(node));
}

void MemoryFileSystem::AddLink(const std::string& path, std::string target) {
  std::lock_guard lock(mutex_);
  AddParents(path);
  Node node;
  node.kind = platform::EntryKind::kLink;
  node.link_target = std::move(target);
  Put(path, std::move(node));
}

void MemoryFileSystem::AddSecondName(const std::string& path, const std::string& existing) {
  std::lock_guard lock(mutex_);
  AddParents(path);
  const Node* file = Find(existing);
  // Copies the node without Put, so the index and the shared contents stay those of the first
  // name. The other fields are separate copies: hiding one name does not hide the other. If
  // `existing` is missing, no entry is made.
  if (file != nullptr) nodes_[Normal(path)] = *file;
}

std::optional<std::string> MemoryFileSystem::Content(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = nodes_.find(Normal(path));
  if (found == nodes_.end() || found->second.kind != platform::EntryKind::kFile)
    return std::nullopt;
  return *found->second.content;
}

bool MemoryFileSystem::Exists(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return nodes_.contains(Normal(path));
}

bool MemoryFileSystem::IsHidden(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto node = nodes_.find(Normal(path));
  return node != nodes_.end() && node->second.hidden;
}

std::vector<std::string> MemoryFileSystem::Paths() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> paths;
  for (const auto& [path, node] : nodes_) paths.push_back(path);
  return paths;
}

// The pointer stays valid while other entries are added, as a std::map does not move its nodes,
// but not once this entry is erased.
MemoryFileSystem::Node* MemoryFileSystem::Find(const std::string& path) {
  const auto found = nodes_.find(Normal(path));
  return found == nodes_.end() ? nullptr : &found->second;
}

bool MemoryFileSystem::HasChildren(const std::string& path) const {
  const std::string normal = Normal(path);
  return std::any_of(nodes_.begin(), nodes_.end(),
                     [&](const auto& entry) { return ParentOf(entry.first) == normal; });
}

Result<platform::EntryInfo> MemoryFileSystem::Inspect(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (auto fault = TakeFault(Op::kInspect, path)) return *fault;
  const Node* node = Find(path);
  if (node == nullptr) return NotFound("inspect", path);
  platform::EntryInfo info{.kind = node->kind,
                           .size = node->content->size(),
                           .identity = {1, node->index},
                           .foreign = node->judgement.foreign,
                           .open_to_others = node->judgement.open_to_others};
  // The kind decides over the planted judgement: a link always counts as foreign, and a folder
  // takes its reason from open_reason.
  if (node->kind == platform::EntryKind::kLink) info.foreign = "it is a link";
  if (node->kind == platform::EntryKind::kFolder) info.open_to_others = node->open_reason;
  return info;
}

Result<std::vector<std::string>> MemoryFileSystem::List(const std::string& folder) {
  std::lock_guard lock(mutex_);
  if (auto fault = TakeFault(Op::kList, folder)) return *fault;
  const Node* node = Find(folder);
  if (node == nullptr || node->kind != platform::EntryKind::kFolder)
    return NotFound("list", folder);
  std::vector<std::string> names;
  const std::string normal = Normal(folder);
  for (const auto& [path, entry] : nodes_) {
    // Direct children only. The second test keeps a root, which is its own parent, out of its own
    // listing.
    if (ParentOf(path) == normal && path != normal)
      names.push_back(PathToUtf8(PathFromUtf8(path).filename()));
  }
  return names;
}

Result<platform::DirectoryOutcome> MemoryFileSystem::EnsureProtectedFolder(
    const std::string& path, platform::DirectoryAccess /*access*/) {
  std::lock_guard lock(mutex_);
  if (auto fault = TakeFault(Op::kEnsure, path)) return *fault;
  if (Node* node = Find(path)) {
    if (node->kind != platform::EntryKind::kFolder)
      return Error("open folder " + path + ": a file, link or junction is in its place");
    // Taking the reason out also protects the folder: the first call reports why it was open, and
    // after that both this method and CheckProtectedFolder give an empty reason.
    return platform::DirectoryOutcome{.created = false,
                                      .reset_reason = std::exchange(node->open_reason, {})};
  }
  AddParents(path);
  Node folder;
  folder.kind = platform::EntryKind::kFolder;
  Put(path, std::move(folder));
  return platform::DirectoryOutcome{.created = true, .reset_reason = {}};
}

Result<std::string> MemoryFileSystem::CheckProtectedFolder(const std::string& path,
                                                           platform::DirectoryAccess /*access*/) {
  std::lock_guard lock(mutex_);
  if (auto fault = TakeFault(Op::kCheck, path)) return *fault;
  const Node* node = Find(path);
  if (node == nullptr || node->kind != platform::EntryKind::kFolder)
    return NotFound("open folder", path);
  // An empty string means protected. Unlike EnsureProtectedFolder, this leaves the reason in
  // place.
  return node->open_reason;
}

Result<std::unique_ptr<footprint::WritableFile>> MemoryFileSystem::CreateNew(
    const std::string& path, std::uint32_t /*mode*/) {
  std::lock_guard lock(mutex_);
  if (auto fault = TakeFault(Op::kCreate, path)) return *fault;
  // Parents are not created here, unlike in AddFile: a missing one is an error, as on a disk.
  const Node* parent = Find(ParentOf(path));
  if (parent == nullptr || parent->kind != platform::EntryKind::kFolder)
    return NotFound("open", path);
  if (Find(path) != nullptr)
    return Error("open " + path + ": file exists", platform::kErrAlreadyExists);
  // The node must be in the map first, because the writer below takes its share of the contents
  // from there.
  Put(path, Node{});
  return std::unique_ptr<footprint::WritableFile>(
      std::make_unique<MemoryWritableFile>(*this, Normal(path), Find(path)->content));
}

Result<std::unique_ptr<footprint::ReadableFile>> MemoryFileSystem::OpenOwn(
    const std::string& path) {
  std::lock_guard lock(mutex_);
  if (auto fault = TakeFault(Op::kOpen, path)) return *fault;
  const Node* node = Find(path);
  if (node == nullptr) return NotFound("open", path);
  // The first reason that applies is reported: link, not a file, foreign, then open to others. An
  // empty string means that the file may be opened.
  std::string why = node->kind == platform::EntryKind::kLink   ? "it is a link"
                    : node->kind != platform::EntryKind::kFile ? "it is not a file"
                    : !node->judgement.foreign.empty()         ? node->judgement.foreign
                                                               : node->judgement.open_to_others;
  if (!why.empty())
    return Error("open " + path + ": not the agent's own file: " + why, platform::kErrUntrusted);
  return std::unique_ptr<footprint::ReadableFile>(
      std::make_unique<MemoryReadableFile>(*node->content));
}

Status MemoryFileSystem::Rename(const std::string& from, const std::string& to) {
  std::lock_guard lock(mutex_);
  // Faults for a rename are matched against the new path, not the old one.
  if (auto fault = TakeFault(Op::kRename, to)) return *fault;
  const auto source = nodes_.find(Normal(from));
  if (source == nodes_.end()) return NotFound("rename " + from, to);
  const Node* parent = Find(ParentOf(to));
  if (parent == nullptr || parent->kind != platform::EntryKind::kFolder)
    return NotFound("rename " + from, to);
  if (const Node* target = Find(to); target != nullptr && HasChildren(to))
    return Error("rename " + from + " " + to + ": directory not empty");
  // The node moves whole, so identity, contents and the hidden flag go with it. A replaced target
  // loses its entry, but a writer still open on it keeps that content alive through its own share.
  Node moved = std::move(source->second);
  nodes_.erase(source);
  nodes_[Normal(to)] = std::move(moved);
  return {};
}

Status MemoryFileSystem::Remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (auto fault = TakeFault(Op::kRemove, path)) return *fault;
  if (Find(path) == nullptr) return NotFound("remove", path);
  // Only an entry without children can go, so removal never leaves entries below a missing folder.
  if (HasChildren(path)) return Error("remove " + path + ": directory not empty");
  nodes_.erase(Normal(path));
  return {};
}

Status MemoryFileSystem::Hide(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (auto fault = TakeFault(Op::kHide, path)) return *fault;
  Node* node = Find(path);
  if (node == nullptr) return NotFound("hide", path);
  node->hidden = true;
  return {};
}

}  // namespace kelvarin::testing
