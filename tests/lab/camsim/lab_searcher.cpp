/*
 * Gives the tests the PC side of discovery, plus a few lab helpers. The LabSearcher constructor
 * opens two UDP sockets: one bound to port 5555 that joins the group on the PC interface to
 * receive replies, and one bound to the PC address and port 5556 that sends searches. search and
 * send write datagrams, and collect reads replies with poll and recvmsg, recording each reply's
 * source and destination. SettingsDatagram builds the settings command, camera_addresses lists the
 * camera namespace's addresses through ip, and run_simulator_to_exit runs the simulator until it
 * ends.
 */
#include "lab_searcher.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <sstream>

namespace brenvik::test {

namespace {

constexpr int kReceiveBufferBytes = 1 << 20;  // a 256-camera burst, as the program sizes it

in_addr address(const std::string& text) {
  in_addr result{};
  ::inet_pton(AF_INET, text.c_str(), &result);
  return result;
}

std::string text_of(in_addr value) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &value, text, sizeof text);
  return text;
}

}  // namespace

LabSearcher::LabSearcher(const LabEnvironment& lab) {
  const int on = 1;
  const int off = 0;
  // Both sockets use this index: the receiver joins the group on it, and the sender sends its
  // multicast out of it.
  const int interface_index = static_cast<int>(::if_nametoindex(lab.pc_interface.c_str()));

  receive_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ::setsockopt(receive_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(receive_, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
  ::setsockopt(receive_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  ::setsockopt(receive_, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // The socket is bound to any local address on port 5555, so both group replies and replies sent
  // straight to the PC arrive here.
  local.sin_port = htons(5555);
  ip_mreqn membership{};
  membership.imr_multiaddr = address("235.5.6.7");
  membership.imr_ifindex = interface_index;
  // If the bind or the join fails, the socket is closed and left at -1, which ok() reports; send_
  // is handled the same way below.
  if (::bind(receive_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::setsockopt(receive_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
    ::close(receive_);
    receive_ = -1;
  }

  send_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int ttl = 10;
  ::setsockopt(send_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(send_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  ::setsockopt(send_, IPPROTO_IP, IP_MULTICAST_LOOP, &off, sizeof off);
  ip_mreqn outgoing{};
  outgoing.imr_ifindex = interface_index;
  ::setsockopt(send_, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_port = htons(5556);
  source.sin_addr = address(lab.pc_address);
  // Binding to the PC address and port 5556 gives every search a fixed source address and port.
  if (::bind(send_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
    ::close(send_);
    send_ = -1;
  }
}

LabSearcher::~LabSearcher() {
  if (receive_ >= 0) ::close(receive_);
  if (send_ >= 0) ::close(send_);
}

void LabSearcher::search(const std::string& to) { send(search_datagram(), to); }

void LabSearcher::send(const std::vector<std::uint8_t>& datagram, const std::string& to) {
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(5556);
  destination.sin_addr = address(to);
  ::sendto(send_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&destination),
           sizeof destination);
}

// Works against two deadlines: timeout_ms for the whole call, and a quiet window that opens once
// the expected replies are in and restarts with each later reply. Example with expected 3 and
// settle 200: a third reply at 150 ms sets quiet until 350 ms; a fourth at 300 ms moves it to 500
// ms, and all four are returned.
std::vector<ReceivedReply> LabSearcher::collect(std::size_t expected, int timeout_ms, int settle_ms) {
  using Clock = std::chrono::steady_clock;
  std::vector<ReceivedReply> replies;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  auto quiet_until = Clock::time_point::max();
  // With expected 0 the quiet window starts at once, so the call listens for settle_ms and returns
  // whatever came.
  if (expected == 0) quiet_until = Clock::now() + std::chrono::milliseconds(settle_ms);
  for (;;) {
    const auto now = Clock::now();
    const auto until = std::min(deadline, quiet_until);
    if (now >= until) break;
    pollfd entry{receive_, POLLIN, 0};
    const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    // The millisecond count is rounded down, so 0.4 ms left would become a zero wait and a busy
    // loop; the extra millisecond avoids that. A poll timeout or error just rechecks the
    // deadlines.
    if (::poll(&entry, 1, static_cast<int>(wait_ms) + 1) <= 0) continue;

    std::array<std::uint8_t, 2048> buffer{};
    sockaddr_in source{};
    iovec data{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};
    message.msg_name = &source;
    message.msg_namelen = sizeof source;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_DONTWAIT keeps the read from blocking if the datagram is gone, and a failed read is
    // skipped.
    const ssize_t received = ::recvmsg(receive_, &message, MSG_DONTWAIT);
    if (received < 0) continue;
    ReceivedReply reply;
    reply.bytes.assign(buffer.begin(), buffer.begin() + received);
    reply.from = text_of(source.sin_addr);
    reply.from_port = ntohs(source.sin_port);
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(header), sizeof info);
        reply.to = text_of(info.ipi_addr);
      }
    }
    replies.push_back(std::move(reply));
    // Every reply counts, so replies beyond the expected number keep the window open.
    if (replies.size() >= expected) quiet_until = Clock::now() + std::chrono::milliseconds(settle_ms);
  }
  return replies;
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The NUL is appended as a character, so the datagram carries the terminating zero byte.
std::vector<std::uint8_t> search_datagram() { return bytes_of(std::string("QK_SearchNetDevice") + '\0'); }

std::vector<std::uint8_t> SettingsDatagram::bytes() const {
  // The datagram is 144 zero bytes: the command name at 0, the form at 18, the MAC at 19 to 24,
  // then texts in 16-byte fields starting at 25. Form 2 also fills the other texts and puts the
  // HTTP port at 140, lowest byte first, so port 80 gives 80, 0, 0, 0.
  std::vector<std::uint8_t> datagram(144, 0);
  auto put = [&](std::size_t offset, const std::string& text) {
    std::copy(text.begin(), text.end(), datagram.begin() + static_cast<long>(offset));
  };
  put(0, "QK_ChangeDeviceIp");
  datagram[18] = static_cast<std::uint8_t>(form);
  std::copy(mac.begin(), mac.end(), datagram.begin() + 19);
  put(25, ip);
  if (form == 2) {
    put(41, dns1);
    put(57, dns2);
    put(73, gateway);
    put(89, mask);
    put(105, host_name);
    const auto port = static_cast<std::uint32_t>(http_port);
    for (int i = 0; i < 4; ++i) datagram[140 + i] = static_cast<std::uint8_t>(port >> (8 * i));
  }
  return datagram;
}

std::set<std::string> camera_addresses(const LabEnvironment& lab) {
  TempDir dir;
  const auto output = dir.path() / "addresses";
  // -o puts each address on a single line, in the form shown below.
  ChildProcess ip({"ip", "-n", lab.cams_namespace, "-o", "-4", "addr", "show", "dev", lab.cams_interface}, output);
  ip.wait_for_exit(5000);
  std::set<std::string> addresses;
  std::istringstream lines(read_file(output));
  std::string line;
  while (std::getline(lines, line)) {
    // "2: cam0    inet 10.77.1.1/16 brd ... scope global cam0"
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      if (word != "inet") continue;
      words >> word;
      addresses.insert(word.substr(0, word.find('/')));
    }
  }
  return addresses;
}

SimulatorExit run_simulator_to_exit(const LabEnvironment& lab, const std::vector<std::string>& arguments) {
  TempDir dir;
  // ip netns exec runs the simulator inside the camera namespace with the given arguments.
  std::vector<std::string> argv = {"ip", "netns", "exec", lab.cams_namespace, BRENVIK_CAMSIM_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildProcess process(argv, dir.path() / "stdout", dir.path() / "stderr");
  SimulatorExit result;
  // status stays -1 when the wait yields no exit status within its limit.
  if (const auto status = process.wait_for_exit(10000)) result.status = *status;
  result.stderr_text = read_file(dir.path() / "stderr");
  return result;
}

}  // namespace brenvik::test
