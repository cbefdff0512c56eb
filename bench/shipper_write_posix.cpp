// What a log call costs with the log shipper enabled while its endpoint hangs: 8 threads log
// through the whole logger (console to a null writer), the shipper's task is stuck in a post to
// a listener that never answers, and every call is timed. Each measurement runs in 5 rounds and
// prints every round's p50, p99, p99.9 and maximum per call, then the median round's p99, for
// the logger and for the shipper's Write alone; one thread alone gives the cost without any
// contention. On a shared machine single rounds vary; the median is the figure to quote.
// A measurement, never a test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "http/client.hpp"
#include "logging/logger.hpp"
#include "logship/shipper.hpp"

namespace {

using namespace kelvarin;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 8;
constexpr int kRounds = 5;
constexpr int kCallsPerThread = 50000;

class NullWriter final : public logging::Writer {
 public:
  Status Write(std::string_view) override { return {}; }
};

// A loopback listener that takes connections into its backlog and never answers.
int HangingListener(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd, 16);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

template <class Call>
std::vector<double> TimeCalls(int thread_count, const Call& call) {
  std::vector<std::vector<double>> per_thread(thread_count);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      per_thread[t].reserve(kCallsPerThread);
      for (int i = 0; i < kCallsPerThread; ++i) {
        const auto start = Clock::now();
        call(t, i);
        per_thread[t].push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<double> all;
  for (auto& samples : per_thread) all.insert(all.end(), samples.begin(), samples.end());
  std::sort(all.begin(), all.end());
  return all;
}

double Quantile(const std::vector<double>& sorted, double q) {
  return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
}

template <class Call>
void Measure(const char* what, int thread_count, const Call& call) {
  std::vector<double> p99s;
  for (int round = 0; round < kRounds; ++round) {
    const std::vector<double> sorted = TimeCalls(thread_count, call);
    p99s.push_back(Quantile(sorted, 0.99));
    std::printf("%-44s threads=%d calls=%zu p50=%.2fus p99=%.2fus p99.9=%.2fus max=%.1fus\n", what,
                thread_count, sorted.size(), Quantile(sorted, 0.5), p99s.back(),
                Quantile(sorted, 0.999), sorted.back());
  }
  std::sort(p99s.begin(), p99s.end());
  std::printf("%-44s threads=%d median p99 of %d rounds: %.2fus\n", what, thread_count, kRounds,
              p99s[p99s.size() / 2]);
}

}  // namespace

int main() {
  std::uint16_t port = 0;
  const int listener = HangingListener(port);
  auto client = http::Client::New("", "kelvarin-collector/bench");
  if (!client.ok()) return 1;
  const auto shipper = std::make_shared<logship::Shipper>();
  shipper->Configure({"kelvarin-collector", true, "http://127.0.0.1:" + std::to_string(port),
                      "token", "bench-host", "bench", "0.0.0", *client});
  const Context stop = Context::Background().WithCancel();
  shipper->Start(stop);

  logging::LoggerOptions options;
  options.console = std::make_shared<NullWriter>();
  const logging::LoggerPtr logger = logging::Logger::New("info", true, {shipper}, options);
  const auto log_call = [&](int t, int i) {
    logger->Info()
        .Int("thread", t)
        .Int("call", i)
        .Str("catalog", "inventory")
        .Msg("Catalog execution completed successfully");
  };
  const std::string line =
      R"({"level":"info","catalog":"inventory","time":"2026-01-01T00:00:00Z","message":"x"})"
      "\n";
  const auto write_call = [&](int, int) { [[maybe_unused]] const Status s = shipper->Write(line); };
  Measure("logger Info with shipper (endpoint hangs)", 1, log_call);
  Measure("logger Info with shipper (endpoint hangs)", kThreads, log_call);
  Measure("shipper Write alone (endpoint hangs)", 1, write_call);
  Measure("shipper Write alone (endpoint hangs)", kThreads, write_call);
  stop.Cancel();
  ::close(listener);  // the hanging post fails and the final flush gives up at once
  shipper->Stop();
  return 0;
}
