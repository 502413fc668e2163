// The export archive's one write slot: a request that never sends data holds it only until the
// camera's own request comes.
#include <gtest/gtest.h>

#include <set>

#include "app/archive_access.h"
#include "support/wait.h"
#include "tftp_client.h"

namespace brenvik::tftp::test {
namespace {

using namespace std::chrono_literals;

class ArchiveWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    server.server().set_archive_rule(ArchiveRule{server.root(), &access});
    ASSERT_TRUE(server.start());
    access.open_for(*net::parse_ipv4("127.0.0.1"));
  }
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(server.root()))
      found.insert(entry.path().filename().string());
    return found;
  }

  ServerRun server;
  app::ArchiveAccess access;
};

// A forger sends the camera's address a write request and nothing more: the camera's own request,
// from another port, still delivers, and the forged transfer ends without leaving a byte.
TEST_F(ArchiveWrite, ForgedRequestWithoutDataGivesWayToTheCamerasOwn) {
  RawClient forger(server.port());
  forger.send(request(kWrq, "tmp_export_gz"));
  ASSERT_EQ(forger.receive(), ack(0));
  RawClient camera(server.port());
  camera.send(request(kWrq, "tmp_export_gz"));
  ASSERT_EQ(camera.receive(), ack(0));
  camera.send(data(1, std::string(512, 'c')));
  ASSERT_EQ(camera.receive(), ack(1));
  // too late now: the camera's delivery is under way
  forger.send(data(1, "forged"));
  EXPECT_EQ(forger.receive(), error_packet(2, "A newer request of the archive took its place"));
  RawClient late(server.port());
  late.send(request(kWrq, "tmp_export_gz"));
  EXPECT_EQ(late.receive(), error_packet(2, "The archive is already being delivered"));
  camera.send(data(2, "end"));
  ASSERT_EQ(camera.receive(), ack(2));
  EXPECT_TRUE(access.export_delivered());
  EXPECT_EQ(brenvik::test::read_file(server.root() / "tmp_export_gz"), std::string(512, 'c') + "end");
  EXPECT_EQ(names(), std::set<std::string>{"tmp_export_gz"});
}

// The latest request without data holds the slot, whoever sent the earlier ones; another address
// takes nothing.
TEST_F(ArchiveWrite, LatestProvisionalRequestHoldsTheSlot) {
  RawClient stranger(server.port(), "127.0.0.2");
  stranger.send(request(kWrq, "tmp_export_gz"));
  EXPECT_EQ(stranger.receive(), error_packet(2, "Invalid Path or No Access"));
  std::vector<std::unique_ptr<RawClient>> forged;
  for (int i = 0; i < 3; ++i) {
    forged.push_back(std::make_unique<RawClient>(server.port()));
    forged.back()->send(request(kWrq, "tmp_export_gz"));
    ASSERT_EQ(forged.back()->receive(), ack(0)) << i;
  }
  // each earlier one learns of it at its next packet or its time-out, and ends
  forged[0]->send(data(1, "x"));
  EXPECT_EQ(forged[0]->receive(), error_packet(2, "A newer request of the archive took its place"));
  forged[2]->send(data(1, "the latest"));
  EXPECT_EQ(forged[2]->receive(), ack(1));
  server.advance(4);
  EXPECT_EQ(forged[1]->receive(), error_packet(2, "A newer request of the archive took its place"));
  EXPECT_TRUE(access.export_delivered());
  EXPECT_TRUE(brenvik::test::wait_until([&] { return names() == std::set<std::string>{"tmp_export_gz"}; }, 3s));
}

}  // namespace
}  // namespace brenvik::tftp::test
