// What uploads may leave in the served folders: the folders' total, the new files of one client
// address, and nothing at all from a write that never completed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "support/wait.h"
#include "tftp_client.h"

namespace brenvik::tftp::test {
namespace {

using namespace std::chrono_literals;

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    names.insert(std::filesystem::relative(entry.path(), folder).string());
  return names;
}

// Planted files of 40 bytes, spread over a few folders, made with plain system calls (fast).
void plant(const std::filesystem::path& root, int count) {
  const std::string content(40, 'p');
  for (int folder = 0; folder < 3; ++folder) std::filesystem::create_directory(root / ("planted" + std::to_string(folder)));
  for (int i = 0; i < count; ++i) {
    const auto file = root / ("planted" + std::to_string(i % 3)) / ("f" + std::to_string(i));
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << file;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
  }
}

// One lock-step upload of content; the reply to its last DATA, or to the first that was refused.
std::optional<Bytes> upload(RawClient& client, const std::string& name, const std::string& content) {
  client.send(request(kWrq, name));
  auto reply = client.receive();
  if (!reply || *reply != ack(0)) return reply;
  for (std::uint16_t block = 1;; ++block) {
    const std::size_t at = std::size_t{block - 1u} * 512;
    const std::string part = at < content.size() ? content.substr(at, 512) : std::string();
    client.send(data(block, part));
    reply = client.receive();
    if (!reply || *reply != ack(block) || part.size() < 512) return reply;
  }
}

// The folders' total is counted whole, however many files a host planted (no first-so-many cut),
// once at the start: uploads keep it up to date without walking the folders again.
TEST(TftpUploadBounds, RootLimitCountsEveryPlantedFileAndWalksOnce) {
  ServerSettings settings;
  settings.max_root_mib = 1;
  ServerRun server(settings);
  // 30 000 files of 40 bytes: 1.2 MB, past 1 MiB only with more than 26 000 of them counted
  plant(server.root(), 30000);
  ASSERT_TRUE(server.start());
  const std::uint64_t planted = server.server().quota().used();
  EXPECT_EQ(planted, 30000u * 40u);
  RawClient client(server.port());
  EXPECT_EQ(upload(client, "over", std::string(100, 'x')), error_packet(3, "Disk full or allocation exceeded"));
  EXPECT_FALSE(std::filesystem::exists(server.root() / "over"));
  EXPECT_EQ(names_in(server.root()).size(), 30000u + 3u);  // the planted files and their folders only

  // with the planted files gone (by the user, beside the server), the next upload over the limit
  // walks again and finds the room
  std::filesystem::remove_all(server.root() / "planted0");
  std::filesystem::remove_all(server.root() / "planted1");
  // walks are spaced by what the last one cost
  ASSERT_TRUE(brenvik::test::wait_until([&] { return server.server().quota().walk_due(); }, 10s));
  RawClient again(server.port());
  EXPECT_EQ(upload(again, "fits", std::string(100, 'y')), ack(1));
  EXPECT_EQ(brenvik::test::read_file(server.root() / "fits"), std::string(100, 'y'));
  const std::size_t walks = server.server().quota().walks();
  // uploads within the limit keep the total by themselves
  for (int i = 0; i < 5; ++i) {
    RawClient more(server.port());
    EXPECT_EQ(upload(more, "more" + std::to_string(i), std::string(600, 'z')), ack(2));
  }
  EXPECT_EQ(server.server().quota().walks(), walks);
  EXPECT_EQ(server.server().quota().used(), 10000u * 40u + 100u + 5u * 600u);
}

// A write that never completed leaves no file: not under its name, not under any other. A file it
// was to replace keeps what it held, also while the upload runs.
TEST(TftpUploadBounds, WriteThatNeverCompletedLeavesNothing) {
  struct Case {
    const char* what;
    bool existed;
    // what the client does after the write was accepted
    std::function<void(RawClient&, ServerRun&)> then;
  };
  const auto time_out = [](RawClient&, ServerRun& server) {
    for (int i = 0; i < 5; ++i) server.advance(3);
    ASSERT_TRUE(server.wait_for_log("Timeout")) << server.log();
  };
  const Case cases[] = {
      {"no DATA at all", false, time_out},
      {"no DATA at all, over a file", true, time_out},
      {"a block, then silence", true,
       [&](RawClient& client, ServerRun& server) {
         client.send(data(1, std::string(512, 'n')));
         ASSERT_EQ(client.receive(), ack(1));
         time_out(client, server);
       }},
      {"a block, then the client's ERROR", false,
       [](RawClient& client, ServerRun& server) {
         client.send(data(1, std::string(512, 'n')));
         ASSERT_EQ(client.receive(), ack(1));
         Bytes error = error_packet(0, "cancelled");
         client.send(error);
         ASSERT_TRUE(server.wait_for_log("Error 0 at Client, cancelled")) << server.log();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerRun server;
    if (c.existed) write_file(server.root() / "target", "the old content");
    ASSERT_TRUE(server.start());
    RawClient client(server.port());
    client.send(request(kWrq, "target"));
    ASSERT_EQ(client.receive(), ack(0));
    // meanwhile the name still leads to what it held
    if (c.existed) {
      RawClient reader(server.port());
      reader.send(request(kRrq, "target"));
      EXPECT_EQ(reader.receive(), data(1, "the old content"));
    } else {
      EXPECT_FALSE(std::filesystem::exists(server.root() / "target"));
    }
    c.then(client, server);
    const std::set<std::string> left = c.existed ? std::set<std::string>{"target"} : std::set<std::string>{};
    EXPECT_TRUE(brenvik::test::wait_until([&] { return names_in(server.root()) == left; }, 3s))
        << names_in(server.root()).size() << " names left";
    if (c.existed) EXPECT_EQ(brenvik::test::read_file(server.root() / "target"), "the old content");
    EXPECT_EQ(server.server().quota().used(), c.existed ? 15u : 0u);
  }
}

// One client address leaves at most "max_files_per_client" new files; replacing its own files,
// other addresses, and uploads that did not complete are not held against it.
TEST(TftpUploadBounds, NewFilesOfOneClientAddressAreBounded) {
  ServerSettings settings;
  settings.max_files_per_client = 3;
  ServerRun server(settings);
  ASSERT_TRUE(server.start());
  const auto put = [&](const char* host, const std::string& name) {
    RawClient client(server.port(), host);
    return upload(client, name, "content of " + name);
  };
  // an upload that never completed made no file
  {
    RawClient quitter(server.port());
    quitter.send(request(kWrq, "given up"));
    ASSERT_EQ(quitter.receive(), ack(0));
    quitter.send(error_packet(0, "cancelled"));
    ASSERT_TRUE(server.wait_for_log("Error 0 at Client, cancelled"));
  }
  for (const char* name : {"a", "b", "c"}) EXPECT_EQ(put("127.0.0.1", name), ack(1)) << name;
  EXPECT_EQ(put("127.0.0.1", "d"), error_packet(3, "Disk full or allocation exceeded"));
  EXPECT_TRUE(server.wait_for_log(server.root_text() + "d, Disk full or allocation exceeded")) << server.log();
  EXPECT_EQ(put("127.0.0.1", "a"), ack(1));  // its own file again
  EXPECT_EQ(put("127.0.0.2", "d"), ack(1));  // another address
  EXPECT_EQ(names_in(server.root()), (std::set<std::string>{"a", "b", "c", "d"}));
}

}  // namespace
}  // namespace brenvik::tftp::test
