/*
 * Feeds text to EncodeOutput through a ChunkedSource and collects what it writes. The table from
 * Cases runs at several piece sizes and must give the text, error, null flag and record count of a
 * reference parse of the whole output. Two further tests build their own input, one for the
 * nesting limit and one for a writer that fails.
 */
#include "osquery/output_encoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/chunked_source.hpp"
#include "support/reference_json.hpp"

namespace kelvarin::osquery {
namespace {

// An empty `error` means success. After a failure `text` may hold the part already written, and
// `outcome` keeps its defaults.
struct Encoded {
  std::string text;
  std::string error;
  EncodedOutput outcome;
};

Encoded Encode(const std::string& output, std::size_t piece) {
  testing::ChunkedSource source(output, piece);
  Encoded encoded;
  Result<EncodedOutput> outcome = EncodeOutput(source, [&](std::string_view text) {
    encoded.text += text;
    return Status();
  });
  if (outcome.ok()) {
    encoded.outcome = *outcome;
  } else {
    encoded.error = outcome.error().Message();
  }
  return encoded;
}

// Appends whole 30-byte units, so no UTF-8 sequence is cut and the result may pass `size`: 31
// gives 60 bytes, 300'000 gives exactly 10,000 units. Characters that need escaping recur
// throughout, so piece boundaries fall among them.
std::string LongText(std::size_t size) {
  std::string text;
  while (text.size() < size) text += "C:\\Program Files\\<x&y>\xE2\x80\xA8\xC3\xA9\"\n\t";
  return text;
}

struct Case {
  std::string name;
  std::string output;
};

std::vector<Case> Cases() {
  return {
      {"empty array", "[]\n"},
      {"pretty rows", "[\n  {\"b\": \"2\", \"a\": \"1\"},\n  {\"a\": \"3\", \"c\": \"\"}\n]\n"},
      {"null", "null"},
      {"top-level object", R"({"z":{"y":[1,2,{"b":null,"a":true}]},"a":false})"},
      {"top-level scalar", R"("just text")"},
      {"nested in rows", R"([{"k":{"z":1,"a":[{"y":2,"b":3}]},"j":[[],{}]},[1,[2]],"s",7])"},
      {"numbers",
       "[1,-1,0,-0,1.5,-2.25,1e3,1E-7,12345678901234567890,-9223372036854775808,"
       "18446744073709551615,18446744073709551616,1e21,123456789012345678901.0,"
       "0.1,3.0,1e308,5e-324]"},
      {"numbers in rows", R"([{"a":1.0,"b":-0.0,"c":1e20,"d":2.5e-3}])"},
      {"escapes",
       R"([{"<key>&":"a\"b\\c\/d\b\f\n\r\t\u0001\u001f\u007f <>& \u2028\u2029 \ud83d\ude00"}])"},
      {"duplicate keys", R"([{"a":"1","b":"2","a":"3"},{"x":{"d":1,"d":{"e":2}}}])"},
      {"invalid UTF-8",
       "[{\"a\":\"\xFF\xFE ok \xC3\",\"b\":\"\xE2\x82\",\"\xED\xA0\x80\":\"\xF4\x90\x80\x80\"}]"},
      {"invalid UTF-8 at the end of a value", "[\"\xF0\x9F\x98\"]"},
      {"very long strings", "[{\"long\":" + testing::reference::Dump(LongText(300'000)) + "}]"},
      {"many rows",
       [] {
         std::string rows = "[";
         for (int i = 0; i < 3000; ++i) {
           // Appended: GCC 12 at -O3 warns falsely about "literal" + std::string&&.
           if (i > 0) rows += ',';
           // `n` comes before `m`, so the encoder has to reorder the keys of each row:
           // {"n":"7","m":7} becomes {"m":7,"n":"7"}.
           rows += "{\"n\":\"";
           rows += std::to_string(i);
           rows += "\",\"m\":";
           rows += std::to_string(i);
           rows += '}';
         }
         return rows + "]";
       }()},
      // Errors: the parser's text must be what parsing the whole output said.
      {"nothing", ""},
      {"not JSON", "osquery> error: no such table"},
      {"cut short", "[{\"a\":\"1\"},{\"a\":"},
      {"two values", "[] []"},
      {"trailing garbage after rows", "[{\"a\":\"1\"}]x"},
      {"bad literal inside a row", "[{\"a\":\"1\"},{\"b\":tru}]"},
      {"number overflow", "[1e999]"},
      {"invalid UTF-8 outside strings", "[\xFF]"},
  };
}

// The streamed encoding equals the whole-output parse and the encoder it replaced, byte for
// byte, wherever the pipe cuts the output; so do the error texts.
TEST(OutputEncoderTest, MatchesParsingTheWholeOutputAndTheFormerEncoder) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const testing::reference::Parsed whole = testing::reference::ParseWhole(c.output);
    const std::string expected = whole.error.empty() ? testing::reference::Dump(whole.data) : "";
    // One-byte pieces split each multibyte character and escape, three-byte pieces shift the cuts,
    // and 64 KiB can take a short case whole.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64 * 1024}}) {
      SCOPED_TRACE(piece);
      const Encoded encoded = Encode(c.output, piece);
      EXPECT_EQ(encoded.error, whole.error);
      // Part of the value may have been written before an error, so only the error text is
      // compared.
      if (!whole.error.empty()) continue;
      EXPECT_EQ(encoded.text, expected);
      EXPECT_EQ(encoded.outcome.is_null, whole.data.is_null());
      // Counts top-level elements only: `[1,[2]]` has 2 records, while an object with nested
      // arrays has 0.
      EXPECT_EQ(encoded.outcome.records,
                whole.data.is_array() ? static_cast<std::int64_t>(whole.data.size()) : 0);
    }
  }
}

// Deeper output would be written by recursion: beyond 512 levels it is the query's error, at
// any depth, and never a crash.
TEST(OutputEncoderTest, NestingIsBoundedAt512Levels) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The row's array and object are two of the levels, so `depth` must be at least 2 or the
  // unsigned subtraction wraps. For 3 it gives [{"a":[]}].
  const auto in_a_row = [](std::size_t depth) {
    return "[{\"a\":" + std::string(depth - 2, '[') + std::string(depth - 2, ']') + "}]";
  };
  const struct {
    std::string name;
    std::string output;
    bool accepted;
  } cases[] = {
      {"512 arrays", nested(kMaxOutputDepth), true},
      {"513 arrays", nested(kMaxOutputDepth + 1), false},
      {"512 levels through a row", in_a_row(kMaxOutputDepth), true},
      {"513 levels through a row", in_a_row(kMaxOutputDepth + 1), false},
      {"20,000 levels", nested(20'000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Encoded encoded = Encode(c.output, 4096);
    if (c.accepted) {
      EXPECT_EQ(encoded.error, "");
      // Each accepted input is already compact, with at most one key per object, so it must come
      // back unchanged.
      EXPECT_EQ(encoded.text, c.output);
    } else {
      EXPECT_EQ(encoded.error, "the output nests deeper than 512 levels");
    }
  }
}

TEST(OutputEncoderTest, AWriterErrorStopsTheEncodingWithIt) {
  std::string rows = "[";
  for (int i = 0; i < 100'000; ++i) {
    if (i > 0) rows += ',';
    rows += R"({"a":"row"})";
  }
  rows += "]";
  // The rows come to 1,200,001 bytes, far more than one 4096-byte piece, so an encoder that went
  // on after the failed write would call the writer again and raise `writes` above 1.
  testing::ChunkedSource source(rows, 4096);
  int writes = 0;
  Result<EncodedOutput> outcome = EncodeOutput(source, [&](std::string_view) {
    ++writes;
    return Status(Error("disk full"));
  });
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().Message(), "disk full");
  EXPECT_EQ(writes, 1);
}

}  // namespace
}  // namespace kelvarin::osquery
