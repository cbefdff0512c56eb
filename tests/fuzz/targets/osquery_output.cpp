// osquery's output through the streaming encoder, cut into pieces as a pipe would cut it (the
// first byte picks the piece size). The encoding must be what parsing the whole output and
// writing the value gives, byte for byte, whatever the cuts; so must the error text, except that
// a value nested deeper than the limit fails with its own error. What is written parses back as
// the value, and the outcome counts the rows of a top-level array and notes a null.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

std::size_t Depth(const nlohmann::json& value) {
  std::size_t deepest = 0;
  if (value.is_structured()) {
    for (const auto& item : value) deepest = std::max(deepest, Depth(item));
    return deepest + 1;
  }
  return 0;
}

void CheckFailure(const reference::Parsed& whole, const std::string& error) {
  if (!whole.error.empty()) {
    if (error != whole.error)
      Broken("the whole-output parser's error", error + " / " + whole.error);
    return;
  }
  Expect(error == "the output nests deeper than 512 levels", "only nesting fails a valid output",
         error);
  Expect(Depth(whole.data) > kelvarin::osquery::kMaxOutputDepth, "only deeper nesting fails");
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
    CheckFailure(whole, cut.outcome.error().Message());
    return 0;
  }
  Expect(whole.error.empty(), "an output the whole-output parser refuses fails", whole.error);
  Expect(cut.text == at_once.text, "the cuts change no byte");
  CheckEncoding(whole, cut);
  return 0;
}
