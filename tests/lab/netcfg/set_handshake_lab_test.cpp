// A Set is confirmed by the camera itself: its reply from the new address, then a TCP connection
// to its web server there. A host that forges the reply's source address can send the first but
// can't complete the second.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "discovery/device.h"
#include "net/socket.h"
#include "support/lab.h"
#include "support/netns.h"
#include "support/replies.h"

namespace brenvik::netcfg {
namespace {

constexpr discovery::MacAddress kMac{0x02, 0xa1, 0xb2, 0xc3, 0xd4, 0x91};

// A socket of the cameras' namespace that may send from any source address, one that no
// interface holds included (IP_TRANSPARENT: root in the lab).
net::Socket forging_socket(const std::string& cams_namespace) {
  net::Socket result;
  test::run_in_namespace(cams_namespace, [&] {
    net::Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket && net::set_int_option(socket, SOL_IP, IP_TRANSPARENT, 1) == 0) result = std::move(socket);
  });
  return result;
}

bool send_forged(const net::Socket& socket, const std::string& source, const std::string& destination,
                 const std::vector<std::uint8_t>& datagram) {
  sockaddr_in target = net::make_endpoint(*net::parse_ipv4(destination), 5555);
  iovec io{const_cast<std::uint8_t*>(datagram.data()), datagram.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr message{};
  message.msg_name = &target;
  message.msg_namelen = sizeof target;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = IPPROTO_IP;
  header->cmsg_type = IP_PKTINFO;
  header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  info.ipi_spec_dst = *net::parse_ipv4(source);
  std::memcpy(CMSG_DATA(header), &info, sizeof info);
  return ::sendmsg(socket.fd(), &message, 0) == static_cast<long>(datagram.size());
}

bool starts_with(const std::vector<std::uint8_t>& bytes, const char* word) {
  return bytes.size() >= std::strlen(word) && std::memcmp(bytes.data(), word, std::strlen(word)) == 0;
}

// The camera answers the searches from its own address and never takes the settings; every
// settings datagram is answered by a forged reply that shows the requested address, from it.
TEST(SetHandshakeLab, AReplyForgedFromTheRequestedAddressConfirmsNothing) {
  const auto lab = test::LabEnvironment::from_environment();
  ASSERT_TRUE(lab) << "run inside scripts/lab";
  test::FakeCamera camera(lab->cams_namespace, lab->cams_interface);
  ASSERT_TRUE(camera.ok());
  const net::Socket forger = forging_socket(lab->cams_namespace);
  ASSERT_TRUE(forger.valid());
  const std::string requested = "10.77.2.91";  // no interface of the lab holds it

  const test::TempDir dir;
  test::ChildProcess set({BRENVIK_CLI_PATH, "--data-dir", (dir.path() / "data").string(), "set", "--mac",
                          "02a1b2-c3d491", "--ip", requested, "--seconds", "2", "--no-probe"},
                         dir.path() / "out", dir.path() / "err");
  int forged = 0;
  std::optional<int> status;
  while (!(status = set.wait_for_exit(0))) {
    const auto datagram = camera.receive(100);
    if (!datagram) continue;
    if (starts_with(datagram->bytes, "QK_SearchNetDevice"))
      camera.send_from("10.77.1.91", test::full_reply("10.77.1.91", kMac));
    else if (starts_with(datagram->bytes, "QK_ChangeDeviceIp") &&
             send_forged(forger, requested, lab->pc_address, test::full_reply(requested, kMac)))
      ++forged;
  }
  EXPECT_GT(forged, 0) << "the forged replies went out";
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(test::read_file(dir.path() / "out"), "") << "no new address printed";
  EXPECT_NE(test::read_file(dir.path() / "err").find("Error: Set IP fail!"), std::string::npos)
      << test::read_file(dir.path() / "err");
}

}  // namespace
}  // namespace brenvik::netcfg
