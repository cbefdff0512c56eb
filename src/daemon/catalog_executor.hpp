// What the daemon needs from query execution: run one catalog, and identify this machine. The
// daemon owns one and may call it from the scheduler and the command task at the same time, so
// implementations must be safe for concurrent calls.
#pragma once

#include <optional>

#include "base/context.hpp"
#include "base/error.hpp"
#include "fileio/batch_sink.hpp"
#include "models/records.hpp"

namespace kelvarin::daemon {

class CatalogExecutor {
 public:
  virtual ~CatalogExecutor() = default;
  // Writes the catalog's batch to `sink` as its queries run; the sink sees nothing when no
  // query of the catalog may run on this operating system.
  virtual Status ExecuteCatalog(const Context& ctx, const models::QueryCatalog& catalog,
                                fileio::BatchSink& sink) const = 0;
  // No identifier (and no error) when the machine reported none.
  virtual Result<std::optional<models::SystemIdentifier>> GetSystemInfo(
      const Context& ctx) const = 0;
};

}  // namespace kelvarin::daemon
