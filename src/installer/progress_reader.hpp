// A reader that moves a progress bar by every byte it passes on. Owned by one thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>

#include "base/error.hpp"
#include "base/progress_bar.hpp"

namespace kelvarin::installer {

// What one read gave: bytes (possibly some even with an error) and an error, if any.
struct ReadOutcome {
  std::size_t count = 0;
  std::optional<Error> error;
};

class ProgressReader {
 public:
  // Bytes read into the buffer, 0 at the end.
  using Inner = std::function<Result<std::size_t>(std::span<char>)>;

  ProgressReader(Inner inner, ProgressBar& bar) : inner_(std::move(inner)), bar_(bar) {}

  // A failing bar is reported with the count of bytes that were read.
  ReadOutcome Read(std::span<char> buffer);

 private:
  Inner inner_;
  ProgressBar& bar_;
};

}  // namespace kelvarin::installer
