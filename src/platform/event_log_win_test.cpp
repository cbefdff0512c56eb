#include "platform/event_log.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace kelvarin::platform {
namespace {

// Wine keeps no readable log, so an accepted entry is all there is to see.
TEST(EventSourceWinTest, ReportsOneEntryOfEachTypeToAnOpenedSource) {
  Result<EventSource> opened = EventSource::Open("kelvarin-collector-event-log-test");
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  EventSource source = std::move(opened).value();

  for (const EventType type : {EventType::kInformation, EventType::kWarning, EventType::kError}) {
    const Status reported = source.Report(type, 2, "event log test entry\n");
    EXPECT_TRUE(reported.ok()) << reported.error().Message();
  }
}

}  // namespace
}  // namespace kelvarin::platform
