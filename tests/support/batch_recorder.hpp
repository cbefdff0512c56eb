// A BatchSink that keeps the batch in memory as the record it stands for, each result's data
// parsed back from the text it was given, and the whole text as a result file would hold it
// (without the command id and the final line feed). One batch, one thread.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fileio/batch_sink.hpp"
#include "models/json_codec.hpp"
#include "models/records.hpp"

namespace kelvarin::testing {

class BatchRecorder final : public fileio::BatchSink {
 public:
  explicit BatchRecorder(models::TimeFormatter format_time = {})
      : format_time_(std::move(format_time)) {}

  Status Begin(const std::optional<models::SystemIdentifier>& identifier,
               const std::string& catalog_name) override {
    batch_.emplace();
    batch_->Identifier = identifier;
    batch_->CatalogName = catalog_name;
    text_ = models::BatchHead(identifier, catalog_name);
    return {};
  }
  Status BeginResult(const models::QueryResult& head) override {
    if (!batch_->Results.empty()) text_ += ',';
    batch_->Results.push_back(head);
    data_.clear();
    text_ += models::ResultHead(head, format_time_);
    return {};
  }
  Status WriteData(std::string_view json_text) override {
    data_ += json_text;
    return {};
  }
  Status EndResult(const std::string& error) override {
    models::QueryResult& result = batch_->Results.back();
    result.Error = error;
    if (error.empty()) result.Data = nlohmann::json::parse(data_);
    text_ += error.empty() ? data_ : "null";
    text_ += models::ResultTail(error);
    return {};
  }

  // Nothing when no result ever began.
  const std::optional<models::QueryResultBatch>& batch() const { return batch_; }
  std::string Text(std::string_view command_id = "") const {
    return text_ + models::BatchTail(command_id);
  }

 private:
  const models::TimeFormatter format_time_;
  std::optional<models::QueryResultBatch> batch_;
  std::string data_;
  std::string text_;
};

}  // namespace kelvarin::testing
