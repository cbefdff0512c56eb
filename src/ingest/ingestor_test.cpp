/*
 * Runs an Ingestor against a fake backend and real files in a scratch folder, then checks the
 * requests the backend recorded, the files left on disk and the log records. The fixture owns the
 * backend, the client, the log, the fake clock and the folder, and MakeIngestor builds Ingestors
 * that share them. Answers are queued or set before a pass starts, since uploads are answered as
 * they arrive. The periodic tests move time by hand: wait until the tasks sleep, advance the
 * clock, then wait again so that the pass has ended before anything is counted.
 */
#include "ingest/ingestor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

#include "base/path.hpp"
#include "http/platform_transport.hpp"
#include "platform/file.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_clock.hpp"
#include "support/memory_log.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::ingest {
namespace {

using testing::Answer;
using testing::FakeBackend;
namespace paths = testing::backend_path;
using namespace std::chrono_literals;

// Fields other than status and body keep their defaults; a test that needs more, such as a stall,
// sets them on the returned value.
Answer PlainAnswer(int status, std::string body) {
  Answer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

class IngestorTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so the tests use backend_ and
  // client_ without checking them.
  void SetUp() override {
    auto started = FakeBackend::Start();
    ASSERT_TRUE(started.ok()) << started.error().Message();
    backend_ = std::move(*started);
    auto client = http::Client::New("", "kelvarin-collector/common");
    ASSERT_TRUE(client.ok()) << client.error().Message();
    client_ = *client;
  }

  // Reads client_ when called, so a test that wants another client must replace it first. An empty
  // `after_pass` is passed on explicitly and so overrides the constructor's default,
  // platform::ReturnFreeMemory. The Ingestor keeps a reference to the fixture's clock and must not
  // outlive the fixture.
  std::unique_ptr<Ingestor> MakeIngestor(bool keep = false, std::function<void()> after_pass = {}) {
    // A failure does not hold the next upload back here: the pacing has its own tests.
    backend::PacingOptions no_backoff;
    no_backoff.first_backoff = Clock::Duration::zero();
    return std::make_unique<Ingestor>(
        backend::Requester(client_, clock_, std::move(no_backoff)), log_.logger,
        IngestorSettings{backend_->BaseUrl(), std::string(paths::kIngest), "tok",
                         "kelvarin-collector/0.13.1", keep},
        *clock_, std::move(after_pass));
  }

  // The stream is a temporary, closed at the end of its statement, so the content is written out
  // before the path is returned. Binary mode keeps "\n" from becoming "\r\n" on Windows, which
  // would break the byte comparisons. An existing file of that name is replaced.
  std::string WriteBatch(const std::string& name, const std::string& content) {
    const std::string path = dir_.File(name);
    std::ofstream(PathFromUtf8(path), std::ios::binary) << content;
    return path;
  }

  testing::TestLogger log_ = testing::MakeTestLogger();
  testing::ScratchDir dir_;
  std::shared_ptr<testing::FakeClock> clock_ = std::make_shared<testing::FakeClock>();
  std::unique_ptr<FakeBackend> backend_;
  std::shared_ptr<http::Client> client_;
};

TEST_F(IngestorTest, UploadsEachFileByteForByteAndDeletesIt) {
  const std::string body = "{\"catalog_name\":\"a\\u0026b\",\"results\":[]}\n";
  const std::string first = WriteBatch("one.json", body);
  const std::string empty = WriteBatch("empty.json", "");
  MakeIngestor()->PerformIngestion(Context::Background(), {first, empty});

  const auto requests = backend_->RequestsTo(paths::kIngest);
  ASSERT_EQ(requests.size(), 1u) << "an empty file is not sent";
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, body);
  EXPECT_EQ(requests[0].HeaderValue("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].HeaderValue("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].HeaderValue("User-Agent"), "kelvarin-collector/0.13.1");
  EXPECT_FALSE(PathExists(first));
  EXPECT_FALSE(PathExists(empty));
  const auto summary = log_.log->WithMessage("ingestion batch complete");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0]["level"], "info");
  // The empty file counts as ok without a request, so two files are ok while bytes_total is the 41
  // bytes of the first alone.
  EXPECT_EQ(summary[0]["files_ok"], 2);
  EXPECT_EQ(summary[0]["bytes_total"], std::to_string(body.size()) + " B");
}

TEST_F(IngestorTest, FailedUploadsAreRenamedAndCountedWhileOthersGoOn) {
  // Answers are handed out in request order, so b gets the 500 and c shows that the pass goes on
  // after it.
  backend_->QueueAnswers(paths::kIngest, {Answer::Json(200, "{}"), PlainAnswer(500, "broken"),
                                          Answer::Json(200, "{}")});
  const std::string a = WriteBatch("a.json", "{}");
  const std::string b = WriteBatch("b.json", "{}");
  const std::string c = WriteBatch("c.json", "{}");
  const std::string empty = WriteBatch("empty.json", "");
  auto ingestor = MakeIngestor(/*keep=*/true);
  ingestor->PerformIngestion(Context::Background(), {a, b, c, empty, dir_.File("vanished.json")});

  EXPECT_TRUE(PathExists(a)) << "kept as asked";
  EXPECT_TRUE(PathExists(c));
  EXPECT_TRUE(PathExists(empty)) << "not sent, counted as done and kept";
  EXPECT_FALSE(PathExists(b));
  EXPECT_TRUE(PathExists(b + "_failed"));
  const auto failures = log_.log->WithMessage("Failed to send file to API");
  // At least one record, which leaves room for one about the vanished file. b comes earlier in the
  // list, so its record is the first.
  ASSERT_GE(failures.size(), 1u);
  EXPECT_EQ(failures[0]["status_code"], 500);
  EXPECT_EQ(failures[0]["response_body"], "broken");
  EXPECT_EQ(log_.log->WithMessage("failed moving failed file").size(), 1u) << "the vanished file";
  const auto summary = log_.log->WithMessage("ingestion batch complete");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0]["level"], "warn");
  EXPECT_EQ(summary[0]["files_total"], 5);
  // a, c and the empty file are ok; b and the vanished file failed, the latter although there was
  // nothing to rename.
  EXPECT_EQ(summary[0]["files_ok"], 3);
  EXPECT_EQ(summary[0]["files_failed"], 2);
}

// 429 and 503 ask for the upload later: that file and the rest of the pass wait for a later
// pass, neither failed nor forgotten.
TEST_F(IngestorTest, FilesTheBackendPutsOffWaitForALaterPass) {
  for (const int status : {429, 503}) {
    SCOPED_TRACE(status);
    backend_->QueueAnswers(paths::kIngest, {Answer::Json(200, "{}"), PlainAnswer(status, "later")});
    // Both rounds share one backend and one log, so requests are counted from here and the log
    // checks below look at the newest record.
    const std::size_t sent_before = backend_->RequestsTo(paths::kIngest).size();
    // b.json and c.json are still there from the first round and are overwritten; a.json was
    // deleted and is made anew.
    const std::vector<std::string> files = {WriteBatch("a.json", "{}"), WriteBatch("b.json", "{}"),
                                            WriteBatch("c.json", "{}")};
    std::vector<std::pair<std::string, UploadOutcome>> outcomes;
    MakeIngestor()->PerformIngestion(Context::Background(), files,
                                     [&outcomes](const std::string& path, UploadOutcome outcome) {
                                       outcomes.emplace_back(path, outcome);
                                     });

    EXPECT_EQ(outcomes, (std::vector<std::pair<std::string, UploadOutcome>>{
                            {files[0], UploadOutcome::kOver},
                            {files[1], UploadOutcome::kPending},
                            {files[2], UploadOutcome::kPending}}));
    EXPECT_EQ(backend_->RequestsTo(paths::kIngest).size(), sent_before + 2)
        << "nothing more is sent in that pass";
    EXPECT_FALSE(PathExists(files[0]));
    EXPECT_TRUE(PathExists(files[1]));
    EXPECT_TRUE(PathExists(files[2]));
    EXPECT_FALSE(PathExists(files[1] + "_failed"));
    const auto pending =
        log_.log->WithMessage("the backend asked to wait; the files left are sent later");
    ASSERT_FALSE(pending.empty());
    // The file that got the answer and the one never tried: b and c.
    EXPECT_EQ(pending.back()["files_pending"], 2);
    EXPECT_EQ(log_.log->WithMessage("ingestion batch complete").back()["files_failed"], 0);
  }
}

// The daemon gives the allocator's free memory back there: once a pass, however many files.
TEST_F(IngestorTest, APassWithFilesEndsWithOneCallOfItsHook) {
  int calls = 0;
  auto ingestor = MakeIngestor(/*keep=*/false, [&calls] { ++calls; });
  ingestor->PerformIngestion(Context::Background(), {});
  EXPECT_EQ(calls, 0) << "a pass without files did no work";

  backend_->QueueAnswers(paths::kIngest, {Answer::Json(200, "{}"), PlainAnswer(503, "busy")});
  // The 503 for b cuts this pass short before the missing file's turn, and the hook must still run
  // at its end.
  ingestor->PerformIngestion(
      Context::Background(),
      {WriteBatch("a.json", "{}"), WriteBatch("b.json", "{}"), dir_.File("vanished.json")});
  EXPECT_EQ(calls, 1) << "a sent, a refused and a missing file: one pass";
  ingestor->PerformIngestion(Context::Background(), {WriteBatch("c.json", "{}")});
  EXPECT_EQ(calls, 2);
}

TEST_F(IngestorTest, ErrorTextNamesStatusAndBody) {
  backend_->SetAnswer(paths::kIngest, PlainAnswer(503, "busy"));
  // Called directly rather than through a pass, which handles failures per file and returns
  // nothing, so that the error itself can be read.
  const Status status =
      MakeIngestor()->SendBatchToKelvarin(Context::Background(), WriteBatch("x.json", "{}"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().Message(),
            "failed to send the file to the api: 503 Service Unavailable, response: busy");
  EXPECT_EQ(backend_->RequestsTo(paths::kIngest).size(), 1u) << "a response of any status is final";
}

// A stop is not a failure: what it cuts off stays as it is, to be sent by the next pass.
TEST_F(IngestorTest, FilesAStopCutsOffStayPendingAndUnmarked) {
  struct Case {
    std::string name;
    Context ctx;
    std::size_t requests;  // how many uploads reached the backend
  };
  const Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  // The answer would be a 200 if it ever arrived whole, so a pending outcome in the second case
  // comes from the stop and not from a refusal.
  testing::Answer stalled = PlainAnswer(200, std::string(100'000, 'x'));
  stalled.stall_after = 0;
  const Case cases[] = {
      {"stopped before the pass", cancelled, 0},
      {"stopped while the first upload waits for its answer",
       Context::Background().WithTimeout(std::chrono::milliseconds(300)), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend_->SetAnswer(paths::kIngest, stalled);
    const std::size_t before = backend_->RequestsTo(paths::kIngest).size();
    const std::string a = WriteBatch("a.json", "{}");
    const std::string b = WriteBatch("b.json", "{}");
    std::vector<std::pair<std::string, UploadOutcome>> told;
    MakeIngestor()->PerformIngestion(
        c.ctx, {a, b},
        [&](const std::string& path, UploadOutcome outcome) { told.emplace_back(path, outcome); });
    // b is reported too although it was never tried: the observer hears of each path of a pass
    // that was cut short.
    EXPECT_EQ(told, (std::vector<std::pair<std::string, UploadOutcome>>{
                        {a, UploadOutcome::kPending}, {b, UploadOutcome::kPending}}));
    for (const std::string& path : {a, b}) {
      EXPECT_TRUE(PathExists(path)) << path;
      EXPECT_FALSE(PathExists(path + "_failed")) << path;
    }
    // The difference is 1 at most: after the stop has cut off a, b must not reach the backend.
    EXPECT_EQ(backend_->RequestsTo(paths::kIngest).size() - before, c.requests);
  }
}

TEST_F(IngestorTest, PeriodicPassesRunOnePeriodApartUntilCancelled) {
  auto ingestor = MakeIngestor();
  tasks::TaskGroup tasks(Context::Background(), log_.logger);
  std::mutex mutex;
  std::vector<std::string> pending;
  // The source runs in the task while the test fills the list, hence the lock. The exchange leaves
  // the list empty, so a later pass is not given the same file again.
  ingestor->StartPeriodicIngestion(tasks, 5min, [&] {
    std::lock_guard lock(mutex);
    return std::exchange(pending, {});
  });
  {
    std::lock_guard lock(mutex);
    pending.push_back(WriteBatch("p1.json", "{\"n\":1}"));
  }
  // The task must be asleep before the clock moves; otherwise its first period could be counted
  // from the advanced time and the pass would not come.
  clock_->WaitForSleepers(1);
  EXPECT_TRUE(backend_->RequestsTo(paths::kIngest).empty()) << "nothing before the first period";
  clock_->Advance(5min);
  // Asleep again means that the pass is over, so the request count below is settled.
  clock_->WaitForSleepers(1);
  EXPECT_EQ(backend_->RequestsTo(paths::kIngest).size(), 1u);
  // Needed before the scope ends: the source refers to mutex and pending, which are declared after
  // the group and so are destroyed before it.
  tasks.Stop();
  EXPECT_EQ(log_.log->WithMessage("shutdown signal received. closing ingestor...").size(), 1u);
}

TEST_F(IngestorTest, EachStartAddsATaskAndReturnsAtOnce) {
  auto ingestor = MakeIngestor();
  auto tasks = std::make_unique<tasks::TaskGroup>(Context::Background(), log_.logger);
  // Atomic because both tasks count in it.
  std::atomic<int> passes{0};
  const PathSource count_pass = [&] {
    ++passes;
    return std::vector<std::string>{};
  };
  ingestor->StartPeriodicIngestion(*tasks, 1min, count_pass);
  ingestor->StartPeriodicIngestion(*tasks, 1min, count_pass);  // while the first task runs
  clock_->WaitForSleepers(2);
  // One advance wakes both tasks, so two passes show that the second start neither replaced the
  // first task nor was ignored.
  clock_->Advance(1min);
  clock_->WaitForSleepers(2);
  EXPECT_EQ(passes.load(), 2);
  // Destroying the group must end its tasks while the ingestor and the counter they use still
  // exist.
  tasks.reset();  // ends both tasks although the parent context never fired
  EXPECT_EQ(log_.log->WithMessage("shutdown signal received. closing ingestor...").size(), 2u);
}

TEST_F(IngestorTest, AFaultEndsPeriodicIngestionWithARecord) {
  auto ingestor = MakeIngestor();
  tasks::TaskGroup tasks(Context::Background(), log_.logger);
  std::promise<void> thrown;
  const std::future<void> crashed = thrown.get_future();
  ingestor->StartPeriodicIngestion(tasks, 1min, [&]() -> std::vector<std::string> {
    // Signalled before the throw, so the test knows that the pass has begun. A promise can be set
    // only once, which is enough since the fault ends the task in its first pass.
    thrown.set_value();
    throw std::runtime_error("registry exploded");
  });
  clock_->WaitForSleepers(1);
  clock_->Advance(1min);
  // WaitForSleepers would not do here, as the task does not go back to sleep after the fault.
  crashed.wait();
  tasks.Stop();
  EXPECT_EQ(log_.log->WithMessage("crashed during ingestion: registry exploded").size(), 1u);
}

// The body is read from the file as it goes out, in pieces far smaller than the file, and read
// again from its start when the first attempt gets no answer.
TEST_F(IngestorTest, ALargeFileArrivesByteForByteAlsoAfterARetry) {
  std::string content;
  // Row numbers and text lengths from 0 to 96 keep the content from repeating, so a piece that is
  // lost, doubled or out of place shows in the comparison.
  for (int i = 0; content.size() < 5 * 1024 * 1024; ++i) {
    content += "{\"row\":" + std::to_string(i) + ",\"text\":\"" + std::string(i % 97, 'x') + "\"},";
  }
  const std::string path = WriteBatch("large.json", content);
  auto transport = http::NewPlatformTransport({"kelvarin-collector/test", {}});
  ASSERT_TRUE(transport.ok()) << transport.error().Message();
  // Replaced before MakeIngestor is called, because the Requester gets the client there.
  client_ =
      http::Client::NewWithTransport(*transport, "kelvarin-collector/test",
                                     http::RetryOptions{3, [](auto) {}, [](auto) { return 0; }});
  // Only the first attempt is dropped; the retry finds the queue empty and gets the backend's
  // usual answer.
  backend_->QueueAnswers(paths::kIngest, {Answer{.drop = true}});

  const Status sent = MakeIngestor()->SendBatchToKelvarin(Context::Background(), path);
  ASSERT_TRUE(sent.ok()) << sent.error().Message();
  const auto requests = backend_->RequestsTo(paths::kIngest);
  ASSERT_EQ(requests.size(), 2u) << "the dropped attempt and the retry";
  for (const auto& request : requests) {
    EXPECT_EQ(request.HeaderValue("Content-Length"), std::to_string(content.size()));
    // Compared inside EXPECT_TRUE so that a mismatch prints the size received and not two bodies
    // of over 5 MB.
    EXPECT_TRUE(request.body == content) << "received " << request.body.size() << " bytes";
  }
  EXPECT_EQ(requests[0].HeaderValue("X-Batch-Id"), requests[1].HeaderValue("X-Batch-Id"))
      << "a retry carries the same batch id";
}

// A file sent again by a later process (the first one ended before it could delete it) carries
// the id it had; files differing in name or content do not share one.
TEST_F(IngestorTest, EveryUploadCarriesABatchIdOfTheFilesNameAndContent) {
  const std::string path = WriteBatch("a.json", "{}");
  // Sending directly leaves the file in place, so it can be sent again. Each call uses a new
  // Ingestor, as a later process would, so the id cannot come from state kept in memory.
  ASSERT_TRUE(MakeIngestor()->SendBatchToKelvarin(Context::Background(), path).ok());
  ASSERT_TRUE(MakeIngestor()->SendBatchToKelvarin(Context::Background(), path).ok());
  const std::string same_content = WriteBatch("b.json", "{}");
  ASSERT_TRUE(MakeIngestor()->SendBatchToKelvarin(Context::Background(), same_content).ok());
  // Same name as the first upload but other content, while b.json above had the same content under
  // another name: each part of the id is varied alone.
  WriteBatch("a.json", "[]");
  ASSERT_TRUE(MakeIngestor()->SendBatchToKelvarin(Context::Background(), path).ok());

  const auto requests = backend_->RequestsTo(paths::kIngest);
  ASSERT_EQ(requests.size(), 4u);
  // SHA-256 of "a.json\n" and the hex SHA-256 of "{}".
  EXPECT_EQ(requests[0].HeaderValue("X-Batch-Id"),
            "6b5fcb2c0f1a37e79fbc289a5a0b21f4256315e515ebc9f25bdcfa3c60d342b7");
  EXPECT_EQ(requests[1].HeaderValue("X-Batch-Id"), requests[0].HeaderValue("X-Batch-Id"));
  EXPECT_NE(requests[2].HeaderValue("X-Batch-Id"), requests[0].HeaderValue("X-Batch-Id"));
  EXPECT_NE(requests[3].HeaderValue("X-Batch-Id"), requests[0].HeaderValue("X-Batch-Id"));
}

}  // namespace
}  // namespace kelvarin::ingest
