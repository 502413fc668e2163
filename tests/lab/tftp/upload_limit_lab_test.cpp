// Uploads from another host on the link against brenvik-cli tftpd: real clients in the camera
// namespace, the server in the PC namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/lab.h"

namespace brenvik::tftp::test {
namespace {

using brenvik::test::ChildProcess;
using brenvik::test::LabEnvironment;
using brenvik::test::TempDir;
using brenvik::test::read_file;

constexpr const char* kPort = "6969";
constexpr std::size_t kMib = 1 << 20;

// Writes `size` bytes by repeating one 64 KiB chunk and cutting the last copy short. For example,
// kMib + 1 comes out as 16 whole chunks plus 1 byte.
void write_file(const std::filesystem::path& file, std::size_t size, char seed) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  std::string chunk(64 * 1024, seed);
  // Each byte is seed + i * 13, truncated to char, so bytes vary along the chunk and the two files
  // made from different seeds differ.
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(seed + i * 13);
  for (std::size_t left = size; left > 0;) {
    const std::size_t part = std::min(left, chunk.size());
    std::fwrite(chunk.data(), 1, part, out);
    left -= part;
  }
  std::fclose(out);
}

class UploadLimit : public ::testing::Test {
 protected:
  // An ASSERT failure here ends the test before any server starts. The root folder is what the
  // server serves; the client folder holds the files the clients send.
  void SetUp() override {
    lab_ = LabEnvironment::from_environment();
    ASSERT_TRUE(lab_) << "run inside scripts/lab";
    std::filesystem::create_directory(root());
    std::filesystem::create_directory(dir_.path() / "client");
  }

  // The options text goes under [TFTP-OPTIONS], so an empty string leaves the section empty and
  // the server keeps its defaults. The server listens on the PC address at kPort, and its stdout
  // goes to server.log, which wait_for_log reads.
  void start_server(const std::string& options) {
    std::FILE* ini = std::fopen((dir_.path() / "t.ini").c_str(), "w");
    std::fprintf(ini, "[LISTEN-ON]\n%s:%s\n[TFTP-OPTIONS]\n%s", lab_->pc_address.c_str(), kPort, options.c_str());
    std::fclose(ini);
    log_file_ = dir_.path() / "server.log";
    server_ = ChildProcess({BRENVIK_CLI_PATH, "--tftp-ini", (dir_.path() / "t.ini").string(), "--data-dir",
                            root().string(), "tftpd"},
                           log_file_, dir_.path() / "server.err");
    ASSERT_TRUE(wait_for_log("Accepting requests..")) << read_file(log_file_);
  }

  // Re-reads the whole log every 20 ms until `text` appears, and returns false once the deadline
  // passes. Callers pass the expected line, including the remote file name, so a match belongs to
  // one transfer.
  bool wait_for_log(const std::string& text, int timeout_ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (read_file(log_file_).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // One upload from the camera namespace; the client's exit status.
  int put(const std::vector<std::string>& client) {
    // Running the client through "ip netns exec" in the camera namespace makes the upload come
    // from another host on the link, not from the server's own namespace.
    std::vector<std::string> argv = {"ip", "netns", "exec", lab_->cams_namespace};
    argv.insert(argv.end(), client.begin(), client.end());
    ChildProcess child(argv, dir_.path() / "client.out", dir_.path() / "client.out");
    // Waits up to 120 s. If the client has not exited by then, wait_for_exit gives no status and
    // put returns -1.
    const auto status = child.wait_for_exit(120000);
    return status ? *status : -1;
  }

  std::filesystem::path root() const { return dir_.path() / "root"; }
  std::filesystem::path local(const std::string& name) const { return dir_.path() / "client" / name; }

  // Empty when the test runs outside the lab; SetUp asserts that it is set.
  std::optional<LabEnvironment> lab_;
  TempDir dir_;
  std::filesystem::path log_file_;
  ChildProcess server_;
};

// Any host on the segment may write: past "max_upload_mib" the upload is refused with ERROR 3 and
// nothing of it stays on the PC's disk; one within the limit arrives whole.
TEST_F(UploadLimit, UploadPastTheLimitIsRefusedAndLeavesNothing) {
  // With a 1 MiB limit, over.bin (1048577 bytes) is one byte past it. within.bin (1048576 bytes)
  // must still arrive whole, so a file exactly at the limit is allowed.
  start_server("max_upload_mib=1\n");
  write_file(local("over.bin"), kMib + 1, 'o');
  write_file(local("within.bin"), kMib, 'w');
  struct Client {
    const char* name;
    std::function<std::vector<std::string>(const std::string& remote, const std::string& file)> argv;
  };
  const std::string server = lab_->pc_address;
  // Each entry builds a full command line from the remote name and the local file, so the same
  // refusal is checked against three client implementations.
  const Client clients[] = {
      {"atftp", [&](const std::string& remote, const std::string& file) {
         return std::vector<std::string>{"atftp", "--option", "blksize 1468", "-p", "-r", remote, "-l", file, server, kPort};
       }},
      {"curl", [&](const std::string& remote, const std::string& file) {
         return std::vector<std::string>{"curl", "-s", "-S", "--max-time", "60", "-T", file,
                                         "tftp://" + server + ":" + kPort + "/" + remote};
       }},
      {"tftp-hpa", [&](const std::string& remote, const std::string& file) {
         return std::vector<std::string>{"tftp", "-m", "octet", server, kPort, "-c", "put", file, remote};
       }},
  };
  for (const Client& client : clients) {
    SCOPED_TRACE(client.name);
    // A distinct remote name per client ties each log line and each exists() check to that
    // client's attempt alone.
    const std::string remote = std::string("over-") + client.name;
    const int status = put(client.argv(remote, local("over.bin").string()));
    // tftp-hpa says so on its output but exits 0 whatever happened
    if (std::string(client.name) != "tftp-hpa") EXPECT_NE(status, 0) << read_file(dir_.path() / "client.out");
    EXPECT_TRUE(wait_for_log(remote + ", Disk full or allocation exceeded\n")) << read_file(log_file_);
    EXPECT_FALSE(std::filesystem::exists(root() / remote));
  }
  // clients[0] is atftp, whose exit status is meaningful, unlike tftp-hpa's.
  EXPECT_EQ(put(clients[0].argv("within", local("within.bin").string())), 0) << read_file(dir_.path() / "client.out");
  EXPECT_TRUE(read_file(root() / "within") == read_file(local("within.bin")));
}

// Many uploads, each within its own limit, must not fill the disk: the root's files together stop
// at "max_root_mib"; the upload that would pass it gets ERROR 3 and leaves nothing.
TEST_F(UploadLimit, RootLimitBoundsSeveralUploads) {
  // Each part is 400 KiB. Two parts make 800 KiB, under the 1024 KiB root limit; a third would
  // make 1200 KiB and must be refused.
  start_server("max_root_mib=1\n");
  write_file(local("part.bin"), 400 * 1024, 'p');
  const auto atftp_put = [&](const std::string& remote) {
    return put({"atftp", "--option", "blksize 1468", "-p", "-r", remote, "-l", local("part.bin").string(),
                lab_->pc_address, kPort});
  };
  EXPECT_EQ(atftp_put("first"), 0) << read_file(dir_.path() / "client.out");
  EXPECT_EQ(atftp_put("second"), 0) << read_file(dir_.path() / "client.out");
  EXPECT_NE(atftp_put("third"), 0) << read_file(dir_.path() / "client.out");
  EXPECT_TRUE(wait_for_log("third, Disk full or allocation exceeded\n")) << read_file(log_file_);
  EXPECT_FALSE(std::filesystem::exists(root() / "third"));
  EXPECT_TRUE(read_file(root() / "first") == read_file(local("part.bin")));
  EXPECT_TRUE(read_file(root() / "second") == read_file(local("part.bin")));
  // room again once a file is gone
  std::filesystem::remove(root() / "first");
  EXPECT_EQ(atftp_put("fourth"), 0) << read_file(dir_.path() / "client.out");
  EXPECT_TRUE(read_file(root() / "fourth") == read_file(local("part.bin")));
}

TEST_F(UploadLimit, WithoutTheSettingUploadsStopAt64Mib) {
  start_server("");
  write_file(local("big.bin"), 64 * kMib + 1, 'b');
  // The large block size keeps the transfer short. 67108865 bytes at 65464 bytes per block is 1026
  // blocks, against 131073 at the default 512, well within curl's 60 s limit.
  EXPECT_NE(put({"curl", "-s", "-S", "--max-time", "60", "--tftp-blksize", "65464", "-T", local("big.bin").string(),
                 "tftp://" + lab_->pc_address + ":" + kPort + "/big"}),
            0);
  EXPECT_TRUE(wait_for_log("big, Disk full or allocation exceeded\n")) << read_file(log_file_);
  EXPECT_FALSE(std::filesystem::exists(root() / "big"));
}

}  // namespace
}  // namespace brenvik::tftp::test
