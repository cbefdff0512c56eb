/*
 * Attaches a logger to the real Windows Event Log and checks that this succeeds, that the new
 * level applies and that the former console receives nothing more.
 */
#include <gtest/gtest.h>

#include <memory>

#include "logging/event_log_writer.hpp"
#include "logging/line_recorder_test.hpp"

namespace kelvarin::logging {
namespace {

TEST(EventLogSinkWinTest, AnAttachedLoggerWritesToTheEventLogInsteadOfTheConsole) {
  auto console = std::make_shared<LineRecorder>();
  const LoggerPtr logger = Logger::New("info", true, {}, {.console = console});

  const Status attached = AttachEventLogSink(*logger, "kelvarin-collector-event-log-test", "debug",
                                             ExtraWriterPolicy::kKeep);

  ASSERT_TRUE(attached.ok()) << attached.error().Message();
  EXPECT_EQ(logger->GetLevel(), Level::kDebug);
  // The record goes to the machine's own Event Log. The entry is not read back; only the console
  // is checked.
  logger->Warn().Int("status_code", 503).Msg("fetch commands returned unexpected status");
  EXPECT_EQ(console->Lines().size(), 0u);
}

}  // namespace
}  // namespace kelvarin::logging
