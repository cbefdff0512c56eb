// The shipper's queue: a fixed number of lines, the oldest dropped when a new one arrives at
// capacity. All its slots exist from the start and lines are swapped in and moved out, so
// nothing is allocated or freed while the caller holds its lock. Not thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kelvarin::logship {

class LineRing {
 public:
  explicit LineRing(std::size_t capacity) : slots_(capacity) {}

  std::size_t size() const { return size_; }

  // Takes the line; hands back what the caller should free (the dropped line, or nothing).
  std::string Push(std::string line) {
    std::string& slot = slots_[(head_ + size_) % slots_.size()];
    std::swap(slot, line);
    if (size_ < slots_.size()) {
      ++size_;
    } else {
      head_ = (head_ + 1) % slots_.size();
    }
    return line;
  }

  // Moves out up to `most` of the oldest lines, oldest first, after the ones already in `into`.
  void TakeOldest(std::size_t most, std::vector<std::string>& into) {
    const std::size_t count = most < size_ ? most : size_;
    for (std::size_t i = 0; i < count; ++i) {
      into.push_back(std::move(slots_[head_]));
      slots_[head_].clear();
      head_ = (head_ + 1) % slots_.size();
    }
    size_ -= count;
  }

 private:
  std::vector<std::string> slots_;
  std::size_t head_ = 0;  // the oldest line
  std::size_t size_ = 0;
};

}  // namespace kelvarin::logship
