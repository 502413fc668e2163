// Hostile names: each is refused or kept inside the root (or its alias folder); nothing outside is
// read or written.
#include <gtest/gtest.h>

#include <map>

#include "tftp_client.h"

namespace brenvik::tftp::test {
namespace {

namespace fs = std::filesystem;

// One hostile request name, served either from a plain root or through an alias, with the error
// text its read is expected to get.
struct HostileName {
  std::string name;
  // When true, the server has only the alias "cfg", mapped to cfgdir, and no empty-prefix root.
  bool aliases;         // served with the alias "cfg" instead of a root
  std::string refusal;  // the ERROR text of a read
};

// Everything under a folder except the served trees: path -> size and content.
std::map<std::string, std::string> outside_snapshot(const fs::path& top) {
  // Maps each path relative to top to the file's contents, or "<dir>" for a folder, for comparison
  // before and after the requests.
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    const auto relative = fs::relative(it->path(), top).string();
    // A string-prefix test skips everything under root and cfgdir, because writes there are
    // allowed.
    if (relative.starts_with("root") || relative.starts_with("cfgdir")) {
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    // Symlinks outside the served trees are neither recorded nor descended into.
    if (it->is_symlink()) {
      it.disable_recursion_pending();
      continue;
    }
    files[relative] = it->is_regular_file() ? brenvik::test::read_file(it->path()) : "<dir>";
  }
  return files;
}

// Both files outside the served trees hold this text, so a DATA block containing "secret" shows a
// read escaped.
const std::string kSecret = "secret outside the root";

class PathSafety : public ::testing::TestWithParam<HostileName> {};

TEST_P(PathSafety, RefusedOrKeptInside) {
  const HostileName& c = GetParam();
  brenvik::test::TempDir top;
  fs::create_directories(top.path() / "root" / "sub");
  fs::create_directories(top.path() / "cfgdir" / "sub");
  fs::create_directories(top.path() / "etc");
  write_file(top.path() / "secret", kSecret);
  write_file(top.path() / "etc" / "passwd", kSecret);
  // a link that leads out of the served tree
  fs::create_directory_symlink(top.path(), top.path() / "root" / "link");
  fs::create_directory_symlink(top.path(), top.path() / "cfgdir" / "link");
  fs::create_symlink(top.path() / "secret", top.path() / "root" / "secretlink");
  const auto before = outside_snapshot(top.path());

  ServerSettings settings;
  // Each HomeEntry path ends in "/"; the empty alias serves root directly, and "cfg" serves
  // cfgdir.
  settings.homes = c.aliases ? std::vector<HomeEntry>{{"cfg", (top.path() / "cfgdir").string() + "/"}}
                             : std::vector<HomeEntry>{{"", (top.path() / "root").string() + "/"}};
  ServerRun server(settings);
  ASSERT_TRUE(server.start());

  RawClient reader(server.port());
  reader.send(request(kRrq, c.name));
  auto reply = reader.receive();
  ASSERT_TRUE(reply);
  if (get16(*reply, 0) == kData) {
    // Bytes from offset 4 on are the payload after the opcode and block number.
    EXPECT_EQ(std::string(reply->begin() + 4, reply->end()).find("secret"), std::string::npos) << "read outside";
    // Acknowledges the received block so that the read can finish.
    reader.send(ack(get16(*reply, 2)));
  } else {
    ASSERT_EQ(get16(*reply, 0), kError);
    if (!c.refusal.empty()) EXPECT_EQ(error_text(*reply), c.refusal);
  }

  RawClient writer(server.port());
  writer.send(request(kWrq, c.name));
  reply = writer.receive();
  ASSERT_TRUE(reply);
  if (get16(*reply, 0) == kAck) {
    // The 19-byte block is shorter than 512, so it ends the write at once.
    writer.send(data(1, "written by a client"));
    reply = writer.receive();
    // Waits for the server's "Blocks Received" line so the write is finished before the snapshot.
    EXPECT_TRUE(server.wait_for_log("Blocks Received"));
  } else {
    EXPECT_EQ(get16(*reply, 0), kError);
  }
  // The server is stopped before the after-snapshot, so no transfer can still be writing.
  server.stop();
  EXPECT_EQ(outside_snapshot(top.path()), before) << "a file outside the served tree changed";
}

// Names 21 and 22 are 255 characters long; the all-slash name accepts any error text.
INSTANTIATE_TEST_SUITE_P(
    Names, PathSafety,
    ::testing::Values(
        HostileName{"../secret", false, "Access violation"},
        HostileName{"..\\secret", false, "Access violation"},
        HostileName{"sub/../../secret", false, "Access violation"},
        HostileName{"sub\\..\\..\\secret", false, "Access violation"},
        HostileName{"sub/..\\..\\secret", false, "Access violation"},
        HostileName{"sub\\../..\\secret", false, "Access violation"},
        HostileName{"....//secret", false, "Access violation"},
        HostileName{".\\..\\secret", false, "Access violation"},
        HostileName{"..", false, "Access violation"},
        HostileName{"sub/..", false, "Access violation"},
        HostileName{"sub\\..", false, "Access violation"},
        HostileName{"/etc/passwd", false, "No Such File/No Access"},
        HostileName{"//etc/passwd", false, "No Such File/No Access"},
        HostileName{"\\\\etc\\passwd", false, "No Such File/No Access"},
        HostileName{"C:\\secret", false, "No Such File/No Access"},
        HostileName{"link/secret", false, "No Such File/No Access"},
        HostileName{"link/etc/passwd", false, "No Such File/No Access"},
        HostileName{"secretlink", false, "No Such File/No Access"},
        HostileName{"link", false, "No Such File/No Access"},
        HostileName{std::string(84, '.') + "/" + std::string(84, '.') + "/../secret", false, "Access violation"},
        HostileName{std::string(255, '/'), false, ""},
        HostileName{"sub/" + std::string(251, 'a'), false, "Filename too large"},
        HostileName{"cfg/../secret", true, "Access violation"},
        HostileName{"CFG\\..\\..\\secret", true, "Access violation"},
        HostileName{"cfg/..", true, "Access violation"},
        HostileName{"cfg", true, "Missing directory/alias"},
        HostileName{"/secret", true, "Missing directory/alias"},
        HostileName{"//secret", true, "No such directory/alias "},
        HostileName{"..cfg/secret", true, "No such directory/alias ..cfg"},
        HostileName{"cfg//etc/passwd", true, "No Such File/No Access"},
        HostileName{"cfg/link/secret", true, "No Such File/No Access"},
        HostileName{"root/secret", true, "No such directory/alias root"}));

}  // namespace
}  // namespace brenvik::tftp::test
