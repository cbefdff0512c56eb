/*
 * Checks the choice between characters and bytes, and how LineWriterBuffer cuts its text into
 * calls. A Recorder stands in for the system and keeps each call apart, so the tests see where the
 * cuts fall as well as the text. No real stream is written to.
 */
#include "platform/standard_streams.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kelvarin::platform {
namespace {

TEST(StandardStreamsTest, OnlyAConsoleTakesCharacters) {
  const struct {
    const char* name;
    bool character_device;
    bool has_console_mode;
    StreamRoute route;
  } cases[] = {
      {"console", true, true, StreamRoute::kConsoleText},
      {"null device", true, false, StreamRoute::kBytes},
      {"pipe or file", false, false, StreamRoute::kBytes},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RouteFor(c.character_device, c.has_console_mode), c.route) << c.name;
  }
}

// What a LineWriterBuffer hands on, call by call.
struct Recorder {
  std::vector<std::string> calls;
  // The function keeps a pointer to this Recorder, which therefore has to outlive the buffer using
  // it.
  LineWriterBuffer::Write Write() {
    return [this](std::string_view text) {
      calls.emplace_back(text);
      return true;
    };
  }
};

TEST(StandardStreamsTest, TextIsHandedOnByLinesAndWholeCharactersWithItsBytesUnchanged) {
  const std::string dash = "\xE2\x80\x94";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // an empty piece flushes
    std::vector<std::string> calls;
  };
  // In the last row 4095 bytes stay below the limit of 4096 and wait; "yz" brings them to 4097,
  // and the whole goes out in one call.
  const Case cases[] = {
      {"a line at its line feed", {"one ", "line\n", "rest"}, {"one line\n", "rest"}},
      {"a flush hands on what waits", {"progress\r", "", "more"}, {"progress\r", "more"}},
      {"a character cut by a flush waits for its end",
       {"a " + dash.substr(0, 2), "", dash.substr(2) + " b\n"},
       {"a ", dash + " b\n"}},
      {"a cut character waits even at a line feed",
       {"x\n\xF0\x9F", "", "\x98\x80\n"},
       {"x\n", "\xF0\x9F\x98\x80\n"}},
      {"no CR is added", {"a\r\nb\n"}, {"a\r\nb\n"}},
      {"4 KiB without a line feed",
       {std::string(4095, 'x'), "yz"},
       {std::string(4095, 'x') + "yz"}},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    {
      // The buffer ends with this block, before the comparison, because its destructor makes the
      // last call, such as "rest" in the first row.
      LineWriterBuffer buffer(recorder.Write());
      std::ostream out(&buffer);
      for (const std::string& piece : c.pieces) {
        if (piece.empty()) {
          out.flush();
        } else {
          out << piece;
        }
      }
    }
    EXPECT_EQ(recorder.calls, c.calls) << c.name;
  }
}

// The line feed forces a write; its failure makes xsputn report 0 characters taken, which the
// stream turns into badbit.
TEST(StandardStreamsTest, AFailedWriteShowsOnTheStream) {
  LineWriterBuffer buffer([](std::string_view) { return false; });
  std::ostream out(&buffer);
  out << "lost\n";
  EXPECT_TRUE(out.bad());
}

}  // namespace
}  // namespace kelvarin::platform
