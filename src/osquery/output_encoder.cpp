#include "osquery/output_encoder.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_writer.hpp"
#include "base/utf.hpp"

namespace kelvarin::osquery {

namespace {

using Json = nlohmann::json;

constexpr std::size_t kReadSize = 64 * 1024;
constexpr std::size_t kWriteThreshold = 256 * 1024;

// The output, sanitized, one piece at a time, for the parser's iterator.
class Input {
 public:
  explicit Input(ByteSource& source) : source_(source), raw_(kReadSize) {}

  char Current() const { return piece_[pos_]; }
  void Advance() { ++pos_; }
  bool AtEnd() { return pos_ >= piece_.size() && !Refill(); }
  const std::optional<Error>& read_error() const { return read_error_; }

 private:
  bool Refill() {
    piece_.clear();
    pos_ = 0;
    while (piece_.empty() && !ended_) {
      Result<std::size_t> n = source_.Read(raw_);
      if (!n.ok()) read_error_ = n.error();
      if (!n.ok() || *n == 0) {
        ended_ = true;
        sanitizer_.Finish(piece_);
      } else {
        sanitizer_.Feed(std::string_view(raw_.data(), *n), piece_);
      }
    }
    return !piece_.empty();
  }

  ByteSource& source_;
  utf::StreamSanitizer sanitizer_;
  std::vector<char> raw_;
  std::string piece_;
  std::size_t pos_ = 0;
  bool ended_ = false;
  std::optional<Error> read_error_;
};

// An input iterator over Input: what nlohmann's iterator adapter reads from.
class InputIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  InputIterator() = default;
  explicit InputIterator(Input& input) : input_(&input) {}
  char operator*() const { return input_->Current(); }
  InputIterator& operator++() {
    input_->Advance();
    return *this;
  }
  // Only ever compared with the end iterator.
  bool operator==(const InputIterator& other) const { return AtEnd() == other.AtEnd(); }

 private:
  bool AtEnd() const { return input_ == nullptr || input_->AtEnd(); }
  Input* input_ = nullptr;
};

// Builds one parsed value from parser events, as nlohmann's own DOM parser does.
class ValueBuilder {
 public:
  void Reset() {
    root_ = nullptr;
    stack_.clear();
    pending_key_ = nullptr;
  }
  // Adds a scalar or opens a container; true when the root value is complete.
  bool Add(Json value) {
    const bool container = value.is_object() || value.is_array();
    Json* placed = Place(std::move(value));
    if (container) stack_.push_back(placed);
    return stack_.empty();
  }
  void Key(const std::string& key) { pending_key_ = &(*stack_.back())[key]; }
  // Closes the innermost container; true when that completed the root value.
  bool Close() {
    stack_.pop_back();
    return stack_.empty();
  }
  const Json& root() const { return root_; }

 private:
  Json* Place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *pending_key_ = std::move(value);
    return pending_key_;
  }

  Json root_;
  std::vector<Json*> stack_;
  Json* pending_key_ = nullptr;
};

// One member of a row object: its key and its value's encoded text.
struct Member {
  std::string key;
  std::string value;
};

// The parser's event handler. A top-level array is written element by element; a row object
// (an object element) keeps only its members' texts until it ends, then writes them sorted; any
// deeper container, and a top-level value that is no array, goes through a ValueBuilder.
class Encoder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit Encoder(const TextWriter& write) : write_(write) {}

  bool null() { return Scalar(nullptr); }
  bool boolean(bool value) { return Scalar(value); }
  bool number_integer(number_integer_t value) { return Scalar(value); }
  bool number_unsigned(number_unsigned_t value) { return Scalar(value); }
  bool number_float(number_float_t value, const string_t& /*text*/) { return Scalar(value); }
  bool string(string_t& value) { return Scalar(value); }
  bool binary(binary_t& /*value*/) { return true; }  // JSON text has none

  bool start_object(std::size_t /*size*/) { return Open(true); }
  bool start_array(std::size_t /*size*/) { return Open(false); }
  bool end_object() { return CloseContainer(); }
  bool end_array() { return CloseContainer(); }
  bool key(string_t& key) {
    if (building_) {
      builder_.Key(key);
    } else {
      NextMember().key = key;
    }
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& error) {
    parse_error_ = Error(error.what());
    return false;
  }

  // The text not yet handed to the writer.
  bool Flush() {
    if (out_.empty()) return true;
    const Status written = write_(out_);
    out_.clear();
    if (!written.ok()) write_error_ = written.error();
    return written.ok();
  }

  const std::optional<Error>& parse_error() const { return parse_error_; }
  const std::optional<Error>& write_error() const { return write_error_; }
  EncodedOutput Outcome() const { return {is_null_, array_mode_ ? elements_ : 0}; }

 private:
  enum class Place { kTop, kElement, kMember, kBuilder };

  // Where the next value goes, from the containers open around it.
  Place Where() const {
    if (building_) return Place::kBuilder;
    if (depth_ == 0) return Place::kTop;
    return in_row_ ? Place::kMember : Place::kElement;
  }

  bool Scalar(Json value) {
    switch (Where()) {
      case Place::kBuilder:
        if (builder_.Add(std::move(value))) return FinishBuilt();
        return true;
      case Place::kTop:
        is_null_ = value.is_null();
        json::AppendValue(out_, value);
        return true;
      case Place::kElement:
        BeginElement();
        json::AppendValue(out_, value);
        return Written();
      case Place::kMember:
        json::AppendValue(members_[member_count_ - 1].value, value);
        return true;
    }
    return true;
  }

  bool Open(bool object) {
    if (depth_ == kMaxOutputDepth) {
      // Deeper values would be written by recursion: a hostile output must not end the agent.
      parse_error_ =
          Error("the output nests deeper than " + std::to_string(kMaxOutputDepth) + " levels");
      return false;
    }
    const Place place = Where();
    ++depth_;
    if (place == Place::kTop && !object) {
      array_mode_ = true;
      out_ += '[';
      return true;
    }
    if (place == Place::kElement && object) {
      in_row_ = true;
      member_count_ = 0;
      return true;
    }
    if (place != Place::kBuilder) {
      building_ = true;
      built_depth_ = depth_;
      builder_.Reset();
    }
    builder_.Add(object ? Json::object() : Json::array());
    return true;
  }

  bool CloseContainer() {
    --depth_;
    if (building_) {
      if (builder_.Close()) return FinishBuilt();
      return true;
    }
    if (in_row_ && depth_ == 1) {
      in_row_ = false;
      BeginElement();
      WriteRow();
      return Written();
    }
    if (array_mode_ && depth_ == 0) out_ += ']';
    return true;
  }

  // A value made by the builder is complete: write it where it belongs.
  bool FinishBuilt() {
    building_ = false;
    const Json& value = builder_.root();
    if (built_depth_ == 1) {  // the top-level value
      is_null_ = value.is_null();
      json::AppendValue(out_, value);
      return true;
    }
    if (in_row_) {
      json::AppendValue(members_[member_count_ - 1].value, value);
      return true;
    }
    BeginElement();
    json::AppendValue(out_, value);
    return Written();
  }

  void BeginElement() {
    if (elements_ > 0) out_ += ',';
    ++elements_;
  }

  Member& NextMember() {
    if (member_count_ == members_.size()) members_.emplace_back();
    Member& member = members_[member_count_++];
    member.value.clear();
    return member;
  }

  // The members in byte order of their keys, each key once with the last value it was given.
  void WriteRow() {
    order_.resize(member_count_);
    for (std::size_t i = 0; i < member_count_; ++i) order_[i] = i;
    std::stable_sort(order_.begin(), order_.end(), [this](std::size_t a, std::size_t b) {
      return members_[a].key < members_[b].key;
    });
    out_ += '{';
    bool first = true;
    for (std::size_t i = 0; i < order_.size(); ++i) {
      const Member& member = members_[order_[i]];
      if (i + 1 < order_.size() && members_[order_[i + 1]].key == member.key) continue;
      if (!first) out_ += ',';
      first = false;
      json::AppendString(out_, member.key);
      out_ += ':';
      out_ += member.value;
    }
    out_ += '}';
  }

  bool Written() { return out_.size() < kWriteThreshold || Flush(); }

  const TextWriter& write_;
  std::string out_;
  std::size_t depth_ = 0;
  bool array_mode_ = false;
  bool in_row_ = false;
  bool building_ = false;
  std::size_t built_depth_ = 0;  // depth_ just inside the container the builder started with
  bool is_null_ = false;
  std::int64_t elements_ = 0;
  ValueBuilder builder_;
  std::vector<Member> members_;  // reused from row to row
  std::size_t member_count_ = 0;
  std::vector<std::size_t> order_;
  std::optional<Error> parse_error_;
  std::optional<Error> write_error_;
};

}  // namespace

Result<EncodedOutput> EncodeOutput(ByteSource& output, const TextWriter& write) {
  Input input(output);
  Encoder encoder(write);
  const bool parsed = Json::sax_parse(InputIterator(input), InputIterator(), &encoder);
  if (encoder.write_error()) return *encoder.write_error();
  if (input.read_error()) return *input.read_error();
  if (!parsed) return encoder.parse_error().value_or(Error("the output could not be parsed"));
  if (!encoder.Flush()) return *encoder.write_error();
  return encoder.Outcome();
}

}  // namespace kelvarin::osquery
