/*
 * Collects a response in memory or passes its body on to a download target. Begin must come first,
 * because in TargetSink it decides from the status where Append sends the chunks and whether
 * Finish and Discard touch the target.
 */
#include "http/body_sink.hpp"

namespace kelvarin::http {

Status MemorySink::Begin(int status, std::vector<Header> headers,
                         std::optional<std::uint64_t> /*content_length*/) {
  begun_ = true;
  response_.status = status;
  response_.headers = std::move(headers);
  return OkStatus();
}

Status MemorySink::Append(std::string_view chunk) {
  response_.body.append(chunk);
  return OkStatus();
}

TargetSink::TargetSink(DownloadTarget& target, ProgressCallback progress)
    : target_(target), progress_(std::move(progress)) {}

Status TargetSink::Begin(int status, std::vector<Header> headers,
                         std::optional<std::uint64_t> content_length) {
  // Recorded before the target is opened, so begun() is true even when Open fails and the client
  // does not retry.
  if (Status begun = memory_.Begin(status, std::move(headers), content_length); !begun.ok()) {
    return begun;
  }
  to_target_ = status >= 200 && status <= 299;
  total_ = content_length;
  if (!to_target_) return OkStatus();
  return target_.Open();
}

Status TargetSink::Append(std::string_view chunk) {
  if (!to_target_) {
    // kept_ never exceeds kMaxErrorBody, so the subtraction cannot wrap: with 60 KiB kept, a 10
    // KiB chunk adds 4 KiB and later ones add nothing.
    const std::string_view kept = chunk.substr(0, kMaxErrorBody - kept_);
    kept_ += kept.size();
    return memory_.Append(kept);
  }
  if (Status written = target_.Write(chunk); !written.ok()) return written;
  written_ += chunk.size();
  if (progress_) progress_(written_, total_);
  return OkStatus();
}

Result<Response> TargetSink::Finish() {
  if (to_target_) {
    if (Status finished = target_.Finish(); !finished.ok()) {
      target_.Discard();
      return finished.error();
    }
  }
  return memory_.Take();
}

void TargetSink::Discard() {
  if (to_target_) target_.Discard();
}

}  // namespace kelvarin::http
