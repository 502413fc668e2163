// What one reply costs the receiver, against what the kernel charges to hand it the datagram:
// apply reply should stay a small fraction of the receive it follows.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "session/main_state.h"
#include "discovery/datagrams.h"
#include "discovery/discovery.h"
#include "support/quiet.h"
#include "support/replies.h"

namespace {

using namespace brenvik;

using NullFrontend = test::SilentFrontend;

discovery::MacAddress mac_of(int n) {
  return {0x00, 0x1b, 0x2c, 0x00, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

std::vector<std::uint8_t> padded(std::vector<std::uint8_t> bytes) {
  bytes.resize(discovery::kReplyBytes, 0);  // the receiver hands over its whole cleared buffer
  return bytes;
}

void BM_ParseReply(benchmark::State& run) {
  const auto datagram = padded(test::full_reply("10.77.1.200", mac_of(200)));
  for (auto _ : run) benchmark::DoNotOptimize(discovery::parse_reply(datagram));
}
BENCHMARK(BM_ParseReply);

// The common case: 256 cameras known, each search cycle brings a reply from the last one found.
void BM_ApplyReplyKnownCamera(benchmark::State& run) {
  NullFrontend frontend;
  session::MainState state(frontend);
  std::vector<std::vector<std::uint8_t>> replies;
  for (int n = 0; n < discovery::kMaxDevices - 1; ++n)
    replies.push_back(padded(test::full_reply("10.77.1." + std::to_string(n % 250), mac_of(n))));
  for (const auto& reply : replies) discovery::apply_reply(state, reply);
  const auto last = replies.back();
  for (auto _ : run) discovery::apply_reply(state, last);
}
BENCHMARK(BM_ApplyReplyKnownCamera);

// Filling an empty table with 255 new cameras, per camera.
void BM_ApplyReplyNewCameras(benchmark::State& run) {
  NullFrontend frontend;
  session::MainState state(frontend);
  std::vector<std::vector<std::uint8_t>> replies;
  for (int n = 0; n < discovery::kMaxDevices - 1; ++n)
    replies.push_back(padded(test::full_reply("10.77.1." + std::to_string(n % 250), mac_of(n))));
  for (auto _ : run) {
    run.PauseTiming();
    state.devices = {};
    state.device_count = 0;
    state.device_list.clear();
    run.ResumeTiming();
    for (const auto& reply : replies) discovery::apply_reply(state, reply);
  }
  run.SetItemsProcessed(run.iterations() * static_cast<long>(replies.size()));
}
BENCHMARK(BM_ApplyReplyNewCameras);

// The peer: one datagram through the kernel (send and 512-byte read), what every reply costs before it is applied.
void BM_PeerReceiveDatagram(benchmark::State& run) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) != 0) {
    run.SkipWithError("socketpair");
    return;
  }
  const auto datagram = test::full_reply("10.77.1.200", mac_of(200));
  std::uint8_t buffer[512];
  for (auto _ : run) {
    ::send(pair[1], datagram.data(), datagram.size(), 0);
    benchmark::DoNotOptimize(::recv(pair[0], buffer, sizeof buffer, 0));
  }
  ::close(pair[0]);
  ::close(pair[1]);
}
BENCHMARK(BM_PeerReceiveDatagram);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      double ns = r.GetAdjustedRealTime();
      if (r.benchmark_name() == "BM_ApplyReplyNewCameras") ns /= discovery::kMaxDevices - 1;
      times[r.benchmark_name()] = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double peer = reporter.times["BM_PeerReceiveDatagram"];
  if (peer > 0) {
    std::printf("\nratio to one datagram through the kernel (%.0f ns):\n", peer);
    for (const char* name : {"BM_ParseReply", "BM_ApplyReplyKnownCamera", "BM_ApplyReplyNewCameras"})
      std::printf("  %-26s %8.0f ns  %.2fx\n", name, reporter.times[name], reporter.times[name] / peer);
  }
  benchmark::Shutdown();
  return 0;
}
