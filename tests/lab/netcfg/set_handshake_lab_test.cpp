// A Set is confirmed by the camera itself: its reply from the new address, then a TCP connection
// to its web server there. A host that forges the reply's source address can send the first but
// can't complete the second.
#include <gtest/gtest.h>

#include <cstring>

#include "discovery/device.h"
#include "support/lab.h"
#include "support/netns.h"
#include "support/replies.h"

namespace brenvik::netcfg {
namespace {

constexpr discovery::MacAddress kMac{0x02, 0xa1, 0xb2, 0xc3, 0xd4, 0x91};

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
  ASSERT_TRUE(camera.allow_any_source());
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
             camera.send_from(requested, test::full_reply(requested, kMac)))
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
