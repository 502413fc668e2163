// Windows (RFC 7440) through loss, in the lab: atftp in the camera namespace asks for windows of
// 1, 4 and 16; every 20th UDP datagram (5 %) is dropped on each side's ingress. The drop pattern
// counts datagrams rather than drawing lots. Three are spared, as their loss says nothing about
// windows: the OACK and a download's ACK 0 (atftp gives up on a second OACK, which is what any
// server repeats when either is lost; atftpd's downloads end the same way), and the ACK of a
// download's last block (the client has gone once it sent it; no server can recover it).
#include "loss_lab.h"

namespace brenvik::tftp::test {
namespace {

using brenvik::test::read_file;

class WindowLoss : public LossLab {
 protected:
  // opcode 4, blocks 0 and 179: 256 KiB in blocks of 1468 ends with block 179
  void SetUp() override { start("@th,64,16 != 6 @th,64,32 != 0x00040000 @th,64,32 != 0x000400b3 numgen inc mod 20 0"); }

  std::vector<std::string> atftp(const char* direction, const std::string& remote, const std::string& local,
                                 int window) {
    // --trace prints the OACK, which shows the window granted
    return {"ip", "netns", "exec", lab_->cams_namespace, "atftp", "--trace", "--tftp-timeout", "1", "--option", "blksize 1468",
            "--option", "timeout 1", "--option", "windowsize " + std::to_string(window), direction, "-r", remote,
            "-l", local, lab_->pc_address, kPort};
  }
};

TEST_F(WindowLoss, GetAndPutInWindowsOf1And4And16AreByteIdentical) {
  long dropped_before[2] = {0, 0};
  for (const int window : {1, 4, 16}) {
    SCOPED_TRACE("windowsize " + std::to_string(window));
    const std::string name = "w" + std::to_string(window);
    const std::string content = pattern(256 * 1024, static_cast<unsigned>(window));
    write_file(dir_.path() / "root" / (name + ".down"), content);
    const auto local_down = dir_.path() / "client" / (name + ".down");
    EXPECT_EQ(run(atftp("-g", name + ".down", local_down.string(), window), dir_.path() / "get.out"), 0)
        << read_file(dir_.path() / "get.out");
    EXPECT_TRUE(wait_for_log(name + ".down, ")) << server_log();
    EXPECT_TRUE(read_file(local_down) == content) << "GET differs";
    const std::string granted = "OACK <windowsize: " + std::to_string(window) + ",";
    EXPECT_NE(read_file(dir_.path() / "get.out").find(granted), std::string::npos) << granted;

    const std::string upload = pattern(256 * 1024, static_cast<unsigned>(100 + window));
    const auto local_up = dir_.path() / "client" / (name + ".up");
    write_file(local_up, upload);
    EXPECT_EQ(run(atftp("-p", name + ".up", local_up.string(), window), dir_.path() / "put.out"), 0)
        << read_file(dir_.path() / "put.out");
    EXPECT_TRUE(wait_for_log(name + ".up, ", 10000)) << server_log();
    EXPECT_TRUE(read_file(dir_.path() / "root" / (name + ".up")) == upload) << "PUT differs";
    EXPECT_NE(read_file(dir_.path() / "put.out").find(granted), std::string::npos) << granted;

    // the loss was real on both sides, in this window's transfers too
    const long client_side = dropped(lab_->cams_namespace);
    const long server_side = dropped(lab_->pc_namespace);
    EXPECT_GT(client_side, dropped_before[0]);
    EXPECT_GT(server_side, dropped_before[1]);
    std::printf("windowsize %d: dropped %ld at the client, %ld at the server\n", window,
                client_side - dropped_before[0], server_side - dropped_before[1]);
    dropped_before[0] = client_side;
    dropped_before[1] = server_side;
  }
  // no transfer gave up on the way
  EXPECT_EQ(server_log().find("Timeout"), std::string::npos) << server_log();
}

}  // namespace
}  // namespace brenvik::tftp::test
