/*
 * Checks that attaching fails on a system without the Windows Event Log, with an error that names
 * the source and the cause, and that the logger keeps its level and console.
 */
#include <gtest/gtest.h>

#include <memory>

#include "logging/event_log_writer.hpp"
#include "logging/line_recorder_test.hpp"
#include "platform/event_log.hpp"

namespace kelvarin::logging {
namespace {

TEST(EventLogSinkPosixTest, AttachingFailsAndLeavesTheLoggerAsItWas) {
  auto console = std::make_shared<LineRecorder>();
  const LoggerPtr logger = Logger::New("debug", true, {}, {.console = console});

  // The quotes in the source name show that the message escapes it. The level differs from the
  // logger's own, so a change made despite the failure would be noticed.
  const Status attached =
      AttachEventLogSink(*logger, "kelvarin \"test\"", "error", ExtraWriterPolicy::kKeep);

  ASSERT_FALSE(attached.ok());
  EXPECT_EQ(attached.error().Message(), R"(open event log source "kelvarin \"test\"": )"
                                        "the Windows Event Log is not supported on this platform");
  EXPECT_TRUE(Is(attached.error(), platform::kErrEventLogUnsupported));
  EXPECT_EQ(logger->GetLevel(), Level::kDebug);
  logger->Debug().Msg("still on the console");
  EXPECT_EQ(console->Lines().size(), 1u);
}

}  // namespace
}  // namespace kelvarin::logging
