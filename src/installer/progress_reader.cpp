/*
 * Forwards each read to the inner reader, then advances the bar by the bytes it gave.
 */
#include "installer/progress_reader.hpp"

namespace kelvarin::installer {

ReadOutcome ProgressReader::Read(std::span<char> buffer) {
  Result<std::size_t> read = inner_(buffer);
  if (!read.ok()) return {0, read.error()};
  // Leaving the bar alone at 0 bytes lets the end be read even after the bar has finished.
  if (*read > 0) {
    if (Status moved = bar_.Add(*read); !moved.ok()) return {*read, moved.error()};
  }
  return {*read, std::nullopt};
}

}  // namespace kelvarin::installer
