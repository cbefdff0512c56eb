/*
 * Drives a Shipper against a FakeBackend and reads the posted bodies back as line numbers; one
 * more test checks the address builder alone. The shipper's ticks come from a fake clock that is
 * advanced in the tick test alone, so in the others a post comes from a full batch or from the
 * final flush. Posting happens on the shipper's own thread, so the tests wait for a request or a
 * complaint before they look at results, and destroy the shipper where the final flush must be
 * over first.
 */
#include "logship/shipper.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "logging/logger.hpp"
#include "logship/endpoint.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_clock.hpp"
#include "support/no_retry_client.hpp"

namespace kelvarin::logship {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::FakeBackend;
namespace paths = testing::backend_path;

TEST(EndpointTest, TrailingSlashesGoAndTheQueryIsSortedAndEncoded) {
  const StreamFields fields{"prod-eu", "WS01", "kelvarin-collector", "1.2.3"};
  const std::string query =
      "?_msg_field=message&_stream_fields=env%2Chost%2Cjob%2Cagent_version&_time_field=time"
      "&extra_fields=env%3Dprod-eu%2Chost%3DWS01%2Cjob%3Dkelvarin-collector%2Cagent_version%3D1.2."
      "3";
  // No slash, one and three must all give the same address.
  for (const char* base :
       {"https://logs.example/v", "https://logs.example/v/", "https://logs.example/v///"}) {
    EXPECT_EQ(EndpointURL(base, fields), "https://logs.example/v/insert/jsonline" + query) << base;
  }
  // The blank takes the form encoding's plus sign, and é is escaped byte by byte from its UTF-8
  // form, C3 A9.
  EXPECT_EQ(QueryEscape("a b&c=d/é~"), "a+b%26c%3Dd%2F%C3%A9~");
}

std::string Line(int n) { return R"({"message":"line )" + std::to_string(n) + "\"}\n"; }

// The line numbers a body holds, in order.
std::vector<int> Numbers(const std::string& body) {
  std::vector<int> numbers;
  for (std::size_t at = body.find("line "); at != std::string::npos;
       at = body.find("line ", at + 1)) {
    numbers.push_back(std::stoi(body.substr(at + 5)));
  }
  return numbers;
}

class ShipperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeBackend::Start();
    ASSERT_TRUE(started.ok()) << started.error().Message();
    backend_ = std::move(*started);
    auto client = testing::NoRetryPlatformClient();
    ASSERT_TRUE(client.ok()) << client.error().Message();
    client_ = *client;
    // The complaint callback runs on the shipper's thread while the test reads the list, hence the
    // lock and the notification.
    shipper_ = std::make_unique<Shipper>(ShipperSeams{clock_, [this](std::string_view line) {
                                                        std::lock_guard lock(mutex_);
                                                        complaints_.emplace_back(line);
                                                        complained_.notify_all();
                                                      }});
  }

  void TearDown() override {
    // The order matters: cancelling ends the task, the reset joins it after its final flush, and
    // only then may the backend that receives the flush stop. The reset also ensures that no
    // complaint arrives once the fixture's mutex and list are destroyed, which happens before
    // shipper_ would go by itself.
    stop_.Cancel();
    shipper_.reset();
    backend_->Stop();
  }

  void Configure(bool enabled = true) {
    // The added slash is trimmed again by EndpointURL, so requests still arrive under kLogIngest.
    shipper_->Configure({"kelvarin-collector", enabled, backend_->LogShipUrl() + "/", "dev-token",
                         "WS01", "dev-eu", "1.2.3", client_});
  }
  // Both bounds are included: 1 to 500 is exactly one batch.
  void WriteLines(int first, int last) {
    for (int n = first; n <= last; ++n) ASSERT_TRUE(shipper_->Write(Line(n)).ok());
  }
  std::vector<std::string> Bodies() const {
    std::vector<std::string> bodies;
    for (const auto& request : backend_->RequestsTo(paths::kLogIngest))
      bodies.push_back(request.body);
    return bodies;
  }
  // A failed assertion in here leaves only this helper, so the calling test carries on and fails
  // at its own checks.
  void WaitForPosts(std::size_t count) { ASSERT_TRUE(backend_->WaitForRequests(count, 30s)); }
  // The bound only keeps a broken shipper from hanging the test.
  bool WaitForComplaints(std::size_t count) {
    std::unique_lock lock(mutex_);
    return complained_.wait_for(lock, 30s, [&] { return complaints_.size() >= count; });
  }
  std::vector<std::string> Complaints() {
    std::lock_guard lock(mutex_);
    return complaints_;
  }

  std::unique_ptr<FakeBackend> backend_;
  std::shared_ptr<http::Client> client_;
  std::shared_ptr<testing::FakeClock> clock_ = std::make_shared<testing::FakeClock>();
  std::unique_ptr<Shipper> shipper_;
  const Context stop_ = Context::Background().WithCancel();
  std::mutex mutex_;
  std::condition_variable complained_;
  std::vector<std::string> complaints_;
};

TEST_F(ShipperTest, AFullBatchIsPostedAtOnceWithItsHeaders) {
  Configure();
  shipper_->Start(stop_);
  WriteLines(1, 500);
  WaitForPosts(1);
  const auto requests = backend_->RequestsTo(paths::kLogIngest);
  // With the clock standing still, only the 500th line can have triggered this post.
  ASSERT_EQ(requests.size(), 1u) << "no tick has passed";
  EXPECT_EQ(Numbers(requests[0].body).size(), 500u);
  EXPECT_EQ(requests[0].body.substr(0, Line(1).size()), Line(1)) << "the lines as written";
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].HeaderValue("Authorization"), "Bearer dev-token");
  EXPECT_EQ(requests[0].HeaderValue("Content-Type"), "application/stream+json");
  EXPECT_EQ(requests[0].query.substr(0, 20), "_msg_field=message&_");
}

TEST_F(ShipperTest, AFewLinesWaitForTheTick) {
  Configure();
  shipper_->Start(stop_);
  WriteLines(1, 3);
  // The clock may move only once the task sleeps: its deadline is the time it reads plus kTick, so
  // advancing earlier could push the deadline past the five seconds tested here.
  clock_->WaitForSleepers(1);
  clock_->Advance(kTick - 1ms);
  clock_->WaitForSleepers(1);
  EXPECT_TRUE(Bodies().empty());
  // Brings the total from 4.999 to exactly 5 seconds; a deadline that has just been reached
  // already counts as a tick.
  clock_->Advance(1ms);
  WaitForPosts(1);
  EXPECT_EQ(Numbers(Bodies().at(0)), (std::vector<int>{1, 2, 3}));
}

// Shipping off at start runs no task; turning it on later (remote settings) starts one.
TEST_F(ShipperTest, ShippingTurnedOnAfterStartPostsTheNextBatch) {
  Configure(/*enabled=*/false);
  shipper_->Start(stop_);
  // Start has returned without a thread, so this call has to launch it.
  Configure();
  WriteLines(1, 500);
  WaitForPosts(1);
  EXPECT_EQ(Numbers(Bodies().at(0)).size(), 500u);
}

TEST_F(ShipperTest, WithoutStartTheNewest5000LinesWait) {
  Configure();
  WriteLines(1, 5001);
  shipper_->Start(stop_);
  WaitForPosts(10);
  std::vector<int> posted;
  for (const std::string& body : Bodies()) {
    const std::vector<int> numbers = Numbers(body);
    EXPECT_EQ(numbers.size(), kBatchSize);
    posted.insert(posted.end(), numbers.begin(), numbers.end());
  }
  ASSERT_EQ(posted.size(), 5000u);
  EXPECT_EQ(posted.front(), 2);
  EXPECT_EQ(posted.back(), 5001);
}

TEST_F(ShipperTest, LinesAreDroppedWhileShippingIsOffOrHasNoEndpoint) {
  // Enabled is true here, but the empty base URL keeps the shipper off, so Write drops the lines
  // instead of queueing them for a later endpoint.
  shipper_->Configure({"kelvarin-collector", true, "", "t", "h", "e", "v", client_});
  WriteLines(1, 10);
  Configure(/*enabled=*/false);
  WriteLines(11, 20);
  Configure();
  WriteLines(21, 22);
  shipper_->Start(stop_);
  // Two lines are far from a batch and no tick comes, so the final flush has to carry them.
  stop_.Cancel();
  WaitForPosts(1);
  // Joins the task, so no further post can arrive between here and the count.
  shipper_.reset();
  EXPECT_EQ(Bodies().size(), 1u);
  EXPECT_EQ(Numbers(Bodies().at(0)), (std::vector<int>{21, 22}));
}

TEST_F(ShipperTest, ARejectedOrFailedPostCostsItsBatchAndOneStandardErrorLine) {
  Configure();
  shipper_->Start(stop_);
  backend_->QueueAnswers(paths::kLogIngest, {Answer::Json(404, "{}")});
  WriteLines(1, 500);
  // The settings may change only after the complaint: Post reads its target when it runs, so
  // switching earlier could send the first batch to the wrong endpoint.
  ASSERT_TRUE(WaitForComplaints(1));
  // Nothing listens on port 1 of the loopback interface.
  shipper_->Configure(
      {"kelvarin-collector", true, "http://127.0.0.1:1", "t", "h", "e", "v", client_});
  WriteLines(501, 1000);
  ASSERT_TRUE(WaitForComplaints(2));
  Configure();
  WriteLines(1001, 1500);
  // Two, not three: the batch 501 to 1000 went to the closed port and never reached this backend.
  WaitForPosts(2);
  const auto bodies = Bodies();
  EXPECT_EQ(Numbers(bodies[1]).front(), 1001) << "nothing posted again";
  // The last post may be cut off by the shipper's end, so only the first two are known.
  const auto complaints = Complaints();
  ASSERT_GE(complaints.size(), 2u);
  EXPECT_EQ(complaints[0], "[log-shipper] post rejected: status 404\n");
  EXPECT_TRUE(complaints[1].starts_with("[log-shipper] post failed: ")) << complaints[1];
  EXPECT_TRUE(complaints[1].ends_with("\n"));
}

TEST_F(ShipperTest, TheFinalFlushSendsEverythingLeftInOnePostWhenTheContextFires) {
  Configure();
  WriteLines(1, 1203);
  // Fires before the task exists, so its first look at the context leads straight to the final
  // flush; otherwise 1203 lines would first yield two batches of 500.
  stop_.Cancel();
  shipper_->Start(stop_);
  WaitForPosts(1);
  shipper_.reset();
  ASSERT_EQ(Bodies().size(), 1u) << "no batch limit in the final flush";
  EXPECT_EQ(Numbers(Bodies()[0]).size(), 1203u);
  EXPECT_TRUE(Complaints().empty());
}

// The first post hangs at the endpoint; writes made meanwhile return and are shipped later.
TEST_F(ShipperTest, WritesDoNotWaitForAHangingEndpoint) {
  Configure();
  backend_->QueueAnswers(paths::kLogIngest, {Answer{.delay = 60s}});
  shipper_->Start(stop_);
  WriteLines(1, 500);
  WaitForPosts(1);
  // These 5500 lines exceed the queue's 5000, so Write is also exercised while it is dropping old
  // lines and the task is stuck in its post.
  WriteLines(501, 6000);
  EXPECT_EQ(backend_->RequestsTo(paths::kLogIngest).size(), 1u) << "the first post still hangs";
  EXPECT_TRUE(Complaints().empty());
}

TEST_F(ShipperTest, TheLoggerHandsItsJsonLinesToTheShipper) {
  Configure();
  // The deleter does nothing because the fixture's unique_ptr owns the shipper; a normal one would
  // destroy it twice.
  const logging::LoggerPtr logger = logging::Logger::New(
      "info", true, {std::shared_ptr<logging::Writer>(shipper_.get(), [](auto*) {})});
  logger->Info().Str("component", "test").Msg("shipped record");
  logger->Debug().Msg("below the level");
  shipper_->Start(stop_);
  stop_.Cancel();
  WaitForPosts(1);
  // The whole body is parsed as one document, so a second line, such as the debug record, would
  // make parse throw.
  const nlohmann::json record = nlohmann::json::parse(Bodies().at(0));
  EXPECT_EQ(record["message"], "shipped record");
  EXPECT_EQ(record["component"], "test");
}

}  // namespace
}  // namespace kelvarin::logship
