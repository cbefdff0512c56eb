// osquery's output through the streaming encoder, cut into pieces as a pipe would cut it (the
// first byte picks the piece size). The encoding must be what parsing the whole output and
// writing the value gives, byte for byte, whatever the cuts; so must the error text, except that
// an output that nests deeper than the limit before any syntax error fails with its own error. What
// is written parses back as the value, and the outcome counts the rows of a top-level array and
// notes a null.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/utf.hpp"
#include "expect.hpp"
#include "models/read_helpers.hpp"
#include "osquery/output_encoder.hpp"
#include "support/chunked_source.hpp"
#include "support/reference_json.hpp"

namespace {

using kelvarin::fuzz::Broken;
using kelvarin::fuzz::Expect;
namespace reference = kelvarin::testing::reference;

struct Encoded {
  std::string text;
  kelvarin::Result<kelvarin::osquery::EncodedOutput> outcome;
};

Encoded Encode(std::string_view output, std::size_t piece) {
  kelvarin::testing::ChunkedSource source(output, piece);
  std::string text;
  auto outcome = kelvarin::osquery::EncodeOutput(source, [&text](std::string_view written) {
    text += written;
    return kelvarin::Status();
  });
  return {std::move(text), std::move(outcome)};
}

// Reads the output's parser events only to see whether it opens more containers at once than
// the limit before the parser meets any error.
class DepthProbe {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) { return true; }
  bool key(string_t&) { return true; }
  bool start_object(std::size_t) { return Open(); }
  bool start_array(std::size_t) { return Open(); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  bool too_deep() const { return too_deep_; }

 private:
  bool Open() {
    too_deep_ = ++depth_ > kelvarin::osquery::kMaxOutputDepth;
    return !too_deep_;
  }
  bool Close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

bool TooDeepBeforeAnyError(const std::string& output) {
  DepthProbe probe;
  const std::string text =
      kelvarin::utf::IsValid(output) ? output : kelvarin::utf::Sanitize(output);
  (void)nlohmann::json::sax_parse(text, &probe);
  return probe.too_deep();
}

void CheckFailure(const std::string& output, const reference::Parsed& whole,
                  const std::string& error) {
  if (error == "the output nests deeper than 512 levels") {
    Expect(TooDeepBeforeAnyError(output),
           "nesting fails only an output deeper than the limit before any error");
    return;
  }
  Expect(!whole.error.empty(), "only nesting fails a valid output", error);
  if (error != whole.error) Broken("the whole-output parser's error", error + " / " + whole.error);
}

void CheckEncoding(const reference::Parsed& whole, const Encoded& encoded) {
  const std::string expected = reference::Dump(whole.data);
  if (encoded.text != expected) Broken("the whole-output encoding", encoded.text + "\n" + expected);
  const kelvarin::Result<nlohmann::json> again = kelvarin::models::ParseJson(encoded.text);
  Expect(again.ok() && *again == whole.data, "the encoding parses back as the value");
  Expect(encoded.outcome->is_null == whole.data.is_null(), "a null output is noted");
  const std::int64_t rows =
      whole.data.is_array() ? static_cast<std::int64_t>(whole.data.size()) : 0;
  Expect(encoded.outcome->records == rows, "the rows of a top-level array are counted");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 16;
  const std::string output(kelvarin::fuzz::AsText(data + 1, size - 1));
  const reference::Parsed whole = reference::ParseWhole(output);
  const Encoded cut = Encode(output, piece);
  const Encoded at_once = Encode(output, output.size() + 1);
  Expect(cut.outcome.ok() == at_once.outcome.ok(), "the cuts change no outcome");
  if (!cut.outcome.ok()) {
    Expect(cut.outcome.error().Message() == at_once.outcome.error().Message(),
           "the cuts change no error");
    CheckFailure(output, whole, cut.outcome.error().Message());
    return 0;
  }
  Expect(whole.error.empty(), "an output the whole-output parser refuses fails", whole.error);
  Expect(cut.text == at_once.text, "the cuts change no byte");
  CheckEncoding(whole, cut);
  return 0;
}
