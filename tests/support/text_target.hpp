// A download target held in memory, for the client's tests: what the current attempt wrote, how
// often a target was opened, and how the last one ended. One download at a time.
#pragma once

#include <optional>
#include <string>

#include "http/download_target.hpp"

namespace kelvarin::testing {

class TextTarget final : public http::DownloadTarget {
 public:
  enum class State { kUnused, kOpen, kFinished, kDiscarded };

  Status Open() override {
    if (open_error) return *open_error;
    ++opens;
    text.clear();
    state = State::kOpen;
    return {};
  }
  Status Write(std::string_view chunk) override {
    text.append(chunk);
    return {};
  }
  Status Finish() override {
    state = State::kFinished;
    return {};
  }
  void Discard() override {
    text.clear();
    state = State::kDiscarded;
  }

  std::optional<Error> open_error;  // what Open fails with, when set
  std::string text;
  int opens = 0;
  State state = State::kUnused;
};

}  // namespace kelvarin::testing
