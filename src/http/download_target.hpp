// Where a download's body goes. The client opens the target afresh for each attempt whose answer
// is a success, writes the body in order and finishes it, or discards it when the attempt breaks
// off, so a failed download leaves nothing half-written behind. Used by one download at a time.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kelvarin::http {

class DownloadTarget {
 public:
  virtual ~DownloadTarget() = default;
  // An empty destination, replacing whatever an earlier attempt left.
  virtual Status Open() = 0;
  virtual Status Write(std::string_view chunk) = 0;
  // Flushes and closes: the destination holds the whole body.
  virtual Status Finish() = 0;
  // Removes what Open made.
  virtual void Discard() = 0;
};

}  // namespace kelvarin::http
