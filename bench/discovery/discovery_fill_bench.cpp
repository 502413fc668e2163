// Time from the first search to 256 cameras listed, against a bare socket that searches (again
// after 1.2 s if replies are missing, as the program does) and counts the replies: the ratio is what the program adds to the network's own time.
// Runs inside the lab: scripts/lab run -- bench_discovery_fill [rounds]
#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "session/lifecycle.h"
#include "discovery/datagrams.h"
#include "support/lab.h"
#include "support/lab_frontend.h"

namespace {

using namespace brenvik;
using Clock = std::chrono::steady_clock;

// Measures the program's own path. It builds a fresh MainState over a temporary data folder, runs
// initialise, then polls device_count until it reaches cameras or ten seconds pass. It returns the
// elapsed milliseconds, or -1 when the count never got there, which main counts as a failed round.
double program_fill_ms(const test::LabEnvironment&, int cameras) {
  test::TempDir dir;
  test::LoopFrontend frontend;
  app::Timing timing;
  // A first-search delay of zero starts the search at once, so the time is not padded by a
  // start-up wait.
  timing.first_search_timer_ms = 0;
  session::MainState state(frontend, timing, app::PathOverrides{dir.path() / "data"});
  frontend.attach(state);
  const auto begin = Clock::now();
  // initialise and stop_sequence are handed to the frontend through call, while this thread only
  // reads the atomic device_count.
  frontend.call([&] { session::initialise(state); });
  while (state.device_count.load() < cameras && Clock::now() - begin < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  // Checked after the clock is read, so a round that ran into the ten-second limit returns -1
  // rather than about 10000 ms.
  const bool complete = state.device_count.load() >= cameras;
  frontend.call([&] { session::stop_sequence(state); });
  return complete ? ms : -1;
}

// The peer joins the group on the lab's PC interface, sends one search to the group's search port,
// and counts distinct keys taken from the replies until cameras of them are seen. It returns
// milliseconds, or -1.
double peer_fill_ms(const test::LabEnvironment& lab, int cameras) {
  net::Socket receiver(::socket(AF_INET, SOCK_DGRAM, 0));
  net::set_int_option(receiver, SOL_SOCKET, SO_REUSEADDR, 1);
  // A 1 MiB receive buffer, so the burst of replies is less likely to overflow the socket's queue.
  net::set_int_option(receiver, SOL_SOCKET, SO_RCVBUFFORCE, 1 << 20);
  const sockaddr_in local = net::make_endpoint(net::any_address(), discovery::kReplyPort);
  ::bind(receiver.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local);
  ip_mreqn join{};
  join.imr_multiaddr = *net::parse_ipv4(discovery::kGroupAddress);
  join.imr_ifindex = static_cast<int>(::if_nametoindex(lab.pc_interface.c_str()));
  ::setsockopt(receiver.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join);
  net::Socket sender(::socket(AF_INET, SOCK_DGRAM, 0));
  net::set_int_option(sender, IPPROTO_IP, IP_MULTICAST_TTL, 10);
  const auto& word = discovery::search_datagram();
  const auto group = net::make_endpoint(*net::parse_ipv4(discovery::kGroupAddress), discovery::kSearchPort);
  const auto begin = Clock::now();
  net::send_datagram(sender, word.data(), word.size(), group);
  // A set, so cameras that answer again after a repeated search count only once.
  std::set<std::uint32_t> seen_macs;
  std::uint8_t buffer[512];
  int searches = 1;
  while (static_cast<int>(seen_macs.size()) < cameras) {
    pollfd fd{receiver.fd(), POLLIN, 0};
    // 1.2 s without a datagram counts as a lost reply and triggers a resend. searches starts at 1,
    // so at most 5 searches go out, and the wait after the fifth returns -1.
    if (::poll(&fd, 1, 1200) <= 0) {
      // a reply lost in the burst: search again after a cycle, as the program would
      if (++searches > 5) return -1;
      net::send_datagram(sender, word.data(), word.size(), group);
      continue;
    }
    const auto size = ::recv(receiver.fd(), buffer, sizeof buffer, 0);
    // std::max keeps a failed recv (-1) from becoming a huge length, so memmem searches zero bytes
    // instead.
    const auto* mac = static_cast<std::uint8_t*>(memmem(buffer, static_cast<std::size_t>(std::max<long>(size, 0)), "MAC", 3));
    // The key reads the bytes at offsets 6 to 8 from the marker, so all 9 bytes must lie inside
    // what was received.
    if (mac == nullptr || mac + 9 > buffer + size) continue;
    // Packs the three bytes into one number, for example 0x00, 0x01, 0x02 gives 0x000102.
    seen_macs.insert(static_cast<std::uint32_t>(mac[6] << 16 | mac[7] << 8 | mac[8]));
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // After sorting, this takes the middle value. With an even count it takes the upper of the two
  // middles, for example index 2 of 4.
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const auto lab = test::LabEnvironment::from_environment();
  if (!lab) {
    std::fprintf(stderr, "run inside the lab: scripts/lab run -- %s\n", argv[0]);
    return 2;
  }
  // Default of 7 rounds.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  constexpr int kCameras = 256;
  test::CameraSimulator simulator(*lab, {"--count", std::to_string(kCameras)});
  if (!simulator.ready()) {
    std::fprintf(stderr, "simulator did not start\n");
    return 1;
  }
  std::vector<double> ours, peer;
  // Peer and program take turns in each round, with 200 ms pauses in between, so load on the
  // machine falls on both alike.
  for (int round = 0; round < rounds; ++round) {
    peer.push_back(peer_fill_ms(*lab, kCameras));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ours.push_back(program_fill_ms(*lab, kCameras));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (std::size_t i = 0; i < ours.size(); ++i) std::printf("round %zu: program %.2f ms, peer %.2f ms\n", i, ours[i], peer[i]);
  // -1 marks a round that did not see every camera, and any such round fails the run before
  // medians are taken.
  if (std::find(ours.begin(), ours.end(), -1.0) != ours.end() || std::find(peer.begin(), peer.end(), -1.0) != peer.end()) {
    std::fprintf(stderr, "a round did not see all %d cameras\n", kCameras);
    return 1;
  }
  std::printf("first search to %d cameras listed, median of %d rounds:\n", kCameras, rounds);
  std::printf("  program (start-up, search, receiver, apply reply): %8.2f ms\n", median(ours));
  std::printf("  peer (one search, bare socket counting replies):   %8.2f ms\n", median(peer));
  // The ratio is of the two medians, not a median of per-round ratios.
  std::printf("  ratio program / peer: %.2f\n", median(ours) / median(peer));
  return 0;
}
