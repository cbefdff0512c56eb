// Where a catalog's batch goes while its queries run, piece by piece in the order of the
// record's keys: the batch's identity once, then each result's head, its data as JSON text in
// any number of pieces, and its end. Implementations: the result file (result_file.hpp) and test
// recorders. A sink serves one batch on one thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "models/records.hpp"

namespace kelvarin::fileio {

class BatchSink {
 public:
  virtual ~BatchSink() = default;
  // Once, before the first result.
  virtual Status Begin(const std::optional<models::SystemIdentifier>& identifier,
                       const std::string& catalog_name) = 0;
  // A result's SQLQuery, QueryName and Timestamp; its data follows.
  virtual Status BeginResult(const models::QueryResult& head) = 0;
  // The next piece of the data's JSON text.
  virtual Status WriteData(std::string_view json_text) = 0;
  // Ends the result. With an error, whatever data was written for it is dropped and the data is
  // null; without one, the data written stands.
  virtual Status EndResult(const std::string& error) = 0;
};

}  // namespace kelvarin::fileio
