// A full list over time: 256 cameras answering every search, with 16 of them restarting (leaving and
// coming back) and 4 moving to another address every round. Prints per round the program's CPU
// against a peer's (a bare socket in the same process that receives the same replies), the list's
// recompute time per pass (what the window does every second) and the RSS, start and end.
// Runs inside the lab: scripts/lab run -- bench_full_list [--minutes M | --seconds S] [--round-seconds R]
#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "session/lifecycle.h"
#include "discovery/datagrams.h"
#include "discovery/listing.h"
#include "support/foreign_move.h"
#include "support/lab.h"
#include "support/lab_frontend.h"

namespace {

using namespace brenvik;
using Clock = std::chrono::steady_clock;

// Every round restarts the next 16 cameras and moves the next 4.
constexpr int kCameras = 256;
constexpr int kRestartsPerRound = 16;
constexpr int kMovesPerRound = 4;

// User plus system CPU of the whole process, every thread included. For example, 1 s 200000 µs
// user and 0 s 300000 µs system gives 1000 + 500 = 1500 ms.
double process_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// CPU of the calling thread only. PeerReceiver calls it from its own thread, so its figure
// excludes the program's workers.
double thread_cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// atol skips the spaces after "VmRSS:" and stops at the unit, which gives KiB. Returns -1 when the
// line is missing.
long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// The peer: a bare socket that joins the group and takes every reply, as any receiver must.
class PeerReceiver {
 public:
  // The thread starts last, after the socket is bound and joined to the group. thread_ is declared
  // after every other member, so run never sees an uninitialised member.
  explicit PeerReceiver(const test::LabEnvironment& lab) {
    net::set_int_option(socket_, SOL_SOCKET, SO_REUSEADDR, 1);
    net::set_int_option(socket_, SOL_SOCKET, SO_RCVBUFFORCE, 1 << 20);
    const sockaddr_in local = net::make_endpoint(net::any_address(), discovery::kReplyPort);
    ::bind(socket_.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local);
    ip_mreqn join{};
    join.imr_multiaddr = *net::parse_ipv4(discovery::kGroupAddress);
    join.imr_ifindex = static_cast<int>(::if_nametoindex(lab.pc_interface.c_str()));
    ::setsockopt(socket_.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join);
    thread_ = std::thread([this] { run(); });
  }
  // run checks stop_ at least every 100 ms (the poll time-out), so join waits at most about that
  // long.
  ~PeerReceiver() {
    stop_ = true;
    thread_.join();
  }
  double cpu_ms() const { return cpu_ms_.load(); }
  long replies() const { return replies_.load(); }

 private:
  // Takes at most one datagram per wake. It publishes its thread CPU after every wake so main can
  // read a current figure through the atomic without locking.
  void run() {
    std::uint8_t buffer[discovery::kReplyBytes];
    while (!stop_) {
      pollfd fd{socket_.fd(), POLLIN, 0};
      if (::poll(&fd, 1, 100) > 0 && ::recv(socket_.fd(), buffer, sizeof buffer, 0) > 0) ++replies_;
      cpu_ms_ = thread_cpu_ms();
    }
  }

  // Close-on-exec keeps the curl processes started during rounds from inheriting the socket.
  net::Socket socket_{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  std::atomic<bool> stop_{false};
  std::atomic<double> cpu_ms_{0};
  std::atomic<long> replies_{0};
  std::thread thread_;
};

// Asks the camera at address, through curl, for a restart, and discards the response body.
void restart_camera(const std::string& address, const std::filesystem::path& folder) {
  test::run_program({"curl", "-s", "-o", "/dev/null", "-u", "admin:vireo", "http://" + address + "/cgi-bin/rebootset.cgi?n=1"},
                    folder, 10000);
}

// Index is floor(p × n), capped at n − 1. With 20 values, 0.5 gives index 10, 0.95 gives 19, and
// 1.0 gives 19 (the maximum). An empty list gives 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

struct Options {
  int seconds = 600;
  int round_seconds = 60;
};

// Reads flags as name–value pairs and ignores unknown names. Values below 1, or not numbers,
// become 1. The last of --minutes and --seconds wins.
Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const int value = std::max(1, std::atoi(argv[i + 1]));
    if (name == "--minutes") options.seconds = value * 60;
    if (name == "--seconds") options.seconds = value;
    if (name == "--round-seconds") options.round_seconds = value;
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto lab = test::LabEnvironment::from_environment();
  if (!lab) {
    std::fprintf(stderr, "run inside the lab: scripts/lab run -- %s [--minutes M | --seconds S]\n", argv[0]);
    return 2;
  }
  const Options options = parse(argc, argv);
  test::TempDir dir;
  // a restarted camera is away for a third of a round, then answers again
  test::CameraSimulator simulator(*lab, {"--count", std::to_string(kCameras), "--restart-ms",
                                         std::to_string(options.round_seconds * 1000 / 3)});
  if (!simulator.ready()) {
    std::fprintf(stderr, "simulator did not start\n");
    return 1;
  }
  // Started before the program, so the peer receives replies through the whole run, including the
  // fill.
  PeerReceiver peer(*lab);
  test::LoopFrontend frontend;
  app::Timing timing;
  timing.first_search_timer_ms = 0;
  session::MainState state(frontend, timing, app::PathOverrides{dir.path() / "data"});
  frontend.attach(state);
  frontend.call([&] { session::initialise(state); });
  const auto filled_by = Clock::now() + std::chrono::seconds(10);
  while (state.device_count.load() < kCameras && Clock::now() < filled_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (state.device_count.load() < kCameras) {
    std::fprintf(stderr, "only %d of %d cameras listed\n", state.device_count.load(), kCameras);
    frontend.call([&] { session::stop_sequence(state); });
    return 1;
  }
  std::vector<discovery::MacAddress> macs;
  std::vector<std::string> addresses;
  {
    // Copies MAC and address of the first 256 entries under the table lock. Index i then names the
    // same camera for restarts and moves.
    std::lock_guard lock(state.device_table_lock);
    for (int i = 0; i < kCameras; ++i) {
      macs.push_back(state.devices[static_cast<std::size_t>(i)].mac);
      addresses.push_back(state.devices[static_cast<std::size_t>(i)].ip.str());
    }
  }
  // Worked out once and reused by every recompute pass.
  const auto subnets = discovery::chosen_adapter_subnets(state);
  const long rss_start = rss_kib();
  std::printf("%d cameras listed; %d s in rounds of %d s, each with %d restarts and %d moves\n", kCameras,
              options.seconds, options.round_seconds, kRestartsPerRound, kMovesPerRound);
  std::printf("round  program CPU ms  peer CPU ms  ratio  recompute median / p95 / max ms  silent max  moved  RSS KiB\n");

  // For example 600 / 60 = 10 rounds; 30 s with 60 s rounds still gives 1.
  const int rounds = std::max(1, options.seconds / options.round_seconds);
  std::vector<double> all_passes;
  double total_program = 0, total_peer = 0;
  int next_restart = 0, next_move = 0, moved_to = 1;
  for (int round = 0; round < rounds; ++round) {
    const double cpu_before = process_cpu_ms();
    const double peer_before = peer.cpu_ms();
    for (int i = 0; i < kRestartsPerRound; ++i) restart_camera(addresses[static_cast<std::size_t>(next_restart++ % kCameras)], dir.path());
    for (int i = 0; i < kMovesPerRound; ++i) {
      // the restarted ones are away: move others
      const std::size_t index = static_cast<std::size_t>((kCameras / 2 + next_move++) % kCameras);
      const std::string address = "10.77.4." + std::to_string(moved_to++ % 250 + 1);
      test::move_camera_from_outside(macs[index], address);
      // Updated so a later restart of this camera goes to its new address.
      addresses[index] = address;
    }
    std::vector<double> passes;
    int silent_max = 0, moved = 0;
    const auto round_end = Clock::now() + std::chrono::seconds(options.round_seconds);
    while (Clock::now() < round_end) {
      // one pass of the window's list recompute
      const auto begin = Clock::now();
      std::vector<discovery::ListedCamera> cameras;
      {
        std::lock_guard lock(state.device_table_lock);
        // Run under the table lock, as the window does, so the time includes any wait for the lock
        // held by the receiver.
        cameras = discovery::listed_cameras(state, subnets);
      }
      passes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
      int silent = 0;
      // Reset on every pass, so the printed moved count is the last pass's. silent, by contrast,
      // keeps its maximum over the round.
      moved = 0;
      for (const auto& camera : cameras)
        for (const auto& warning : camera.warnings) {
          silent += warning.code == "silent";
          moved += warning.code == "moved";
        }
      silent_max = std::max(silent_max, silent);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const double peer_ms = peer.cpu_ms() - peer_before;
    // the process less the peer's thread: the program's workers and the recompute passes
    const double program_ms = process_cpu_ms() - cpu_before - peer_ms;
    total_program += program_ms;
    total_peer += peer_ms;
    all_passes.insert(all_passes.end(), passes.begin(), passes.end());
    // The ratio prints as 0 when the peer used no CPU in the round.
    std::printf("%5d  %14.1f  %11.1f  %5.2f  %9.2f / %5.2f / %5.2f              %10d  %5d  %7ld\n", round + 1, program_ms,
                peer_ms, peer_ms > 0 ? program_ms / peer_ms : 0.0, percentile(passes, 0.5), percentile(passes, 0.95),
                percentile(passes, 1.0), silent_max, moved, rss_kib());
    std::fflush(stdout);
  }
  const long rss_end = rss_kib();
  const int listed = state.device_count.load();
  frontend.call([&] { session::stop_sequence(state); });
  std::printf("per round: program %.1f ms CPU, peer %.1f ms, ratio %.2f; recompute median %.2f ms, p95 %.2f ms over %zu passes\n",
              total_program / rounds, total_peer / rounds, total_peer > 0 ? total_program / total_peer : 0.0,
              percentile(all_passes, 0.5), percentile(all_passes, 0.95), all_passes.size());
  std::printf("RSS start %ld KiB, end %ld KiB (%+ld); %d listed at the end, %ld replies seen by the peer\n", rss_start,
              rss_end, rss_end - rss_start, listed, peer.replies());
  // Exits 0 only when all 256 cameras are still listed at the end.
  return listed == kCameras ? 0 : 1;
}
