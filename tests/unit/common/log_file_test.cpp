#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/paths.h"
#include "app/private_files.h"
#include "common/diagnostics.h"
#include "common/log_file.h"
#include "config/session.h"
#include "../config/scripted_peer.h"
#include "support/lab.h"

namespace brenvik {
namespace {

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

LogFile::Options fixed_clock() {
  LogFile::Options options;
  // 2026-12-15 19:48:59.042 UTC
  options.now = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1797364139042)); };
  return options;
}

class ZoneUtc : public ::testing::Test {
 protected:
  ZoneUtc() {
    if (const char* zone = std::getenv("TZ")) saved_ = zone;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~ZoneUtc() override {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  std::optional<std::string> saved_;
  test::TempDir dir;
};

using LogFileLines = ZoneUtc;

TEST_F(LogFileLines, EachLineGetsItsTimeStampAndEmptyLinesAreDropped) {
  LogFile log(fixed_clock());
  std::string error;
  ASSERT_TRUE(log.open(dir.path() / "new" / "brenvik.log", error)) << error;
  log.write("Execute CGI encounter internet error");  // no line feed of its own
  log.write("Bytes Sent: 12\nStart receive:\n");
  log.write("\nalias / is mapped to /data\n\n");
  EXPECT_EQ(lines_of(read_text(dir.path() / "new" / "brenvik.log")),
            (std::vector<std::string>{"2026-12-15T19:48:59.042+0000 Execute CGI encounter internet error",
                                      "2026-12-15T19:48:59.042+0000 Bytes Sent: 12",
                                      "2026-12-15T19:48:59.042+0000 Start receive:",
                                      "2026-12-15T19:48:59.042+0000 alias / is mapped to /data"}));
  // the folder is created for the owner alone
  EXPECT_EQ(std::filesystem::status(dir.path() / "new").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST_F(LogFileLines, RotatesAtOneMebibyteKeepingThreeOldFiles) {
  const auto file = dir.path() / "brenvik.log";
  const std::string line(1000, 'x');
  int written = 0;
  {
    LogFile log;  // the defaults: 1 MiB, 3 old files
    std::string error;
    ASSERT_TRUE(log.open(file, error)) << error;
    // 4.5 MiB: the log and its three old files, and the first mebibyte already dropped
    for (; written < 4700; ++written) log.write(std::to_string(written) + " " + line + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "brenvik.log.4"));
  std::vector<std::string> all;
  for (const char* name : {"brenvik.log.3", "brenvik.log.2", "brenvik.log.1", "brenvik.log"}) {
    SCOPED_TRACE(name);
    const auto path = dir.path() / name;
    ASSERT_TRUE(std::filesystem::exists(path));
    const auto size = std::filesystem::file_size(path);
    EXPECT_LE(size, 1024u * 1024u);
    if (std::string(name) != "brenvik.log") EXPECT_GT(size, 1024u * 1024u - 1100u);  // full, not cut early
    for (auto& each : lines_of(read_text(path))) all.push_back(std::move(each));
  }
  // nothing lost or repeated inside what is kept, and the newest line is in the log itself
  ASSERT_FALSE(all.empty());
  const auto number_of = [](const std::string& text) {
    const auto start = text.find(' ') + 1;
    return std::stoi(text.substr(start, text.find(' ', start) - start));
  };
  for (std::size_t i = 1; i < all.size(); ++i) ASSERT_EQ(number_of(all[i]), number_of(all[i - 1]) + 1) << i;
  EXPECT_EQ(number_of(all.back()), written - 1);
  EXPECT_GT(number_of(all.front()), 0);
}

TEST_F(LogFileLines, AppendsToTheLogOfAnEarlierRunAndRotatesItWhenFull) {
  const auto file = dir.path() / "brenvik.log";
  std::ofstream(file) << std::string(90, 'o') << "\n";
  LogFile::Options options = fixed_clock();
  options.rotate_at_bytes = 100;
  LogFile log(options);
  std::string error;
  ASSERT_TRUE(log.open(file, error)) << error;
  log.write("new run");
  EXPECT_EQ(read_text(dir.path() / "brenvik.log.1"), std::string(90, 'o') + "\n");
  EXPECT_EQ(read_text(file), "2026-12-15T19:48:59.042+0000 new run\n");
}

TEST_F(LogFileLines, AFileThatCanNotBeOpenedSaysWhyAndTheChannelGoesOn) {
  std::ofstream(dir.path() / "not-a-folder") << "x";
  LogFile log;
  std::string error;
  EXPECT_FALSE(log.open(dir.path() / "not-a-folder" / "brenvik.log", error));
  EXPECT_NE(error.find("not-a-folder"), std::string::npos) << error;
  log.write("dropped, not a crash");
}

TEST_F(ZoneUtc, LogChoiceNamesTheFileOrNone) {
  const auto chosen = dir.path() / "chosen.log";
  {
    LogFileSink sink(LogChoice{chosen, false}, "Brenvik 0.0.1, test started");
    ASSERT_TRUE(sink.active());
    Diagnostics::write("Failed to connect.\n");
  }
  Diagnostics::set_sink([](std::string_view) {});  // after the sink: lines go to the previous sink, not the file
  Diagnostics::write("after the sink ended\n");
  Diagnostics::set_sink({});
  const auto lines = lines_of(read_text(chosen));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" Brenvik 0.0.1, test started"), std::string::npos);
  EXPECT_NE(lines[1].find(" Failed to connect."), std::string::npos);

  const auto state_home = dir.path() / "state";
  ::setenv("XDG_STATE_HOME", state_home.c_str(), 1);
  {
    LogFileSink none(LogChoice{std::nullopt, true}, "start");
    EXPECT_FALSE(none.active());
    Diagnostics::write("not in any file\n");
  }
  EXPECT_FALSE(std::filesystem::exists(state_home));
  {
    LogFileSink standard(app::with_standard_log(LogChoice{}), "start");
    EXPECT_EQ(standard.path(), state_home / "brenvik" / "brenvik.log");
    Diagnostics::write("in the standard file\n");
  }
  EXPECT_NE(read_text(state_home / "brenvik" / "brenvik.log").find("in the standard file"), std::string::npos);
  ::unsetenv("XDG_STATE_HOME");
}

TEST(StandardLogPath, StateHomeOrTheHomeFolderNeverTheTemporaryFolder) {
  const char* home = std::getenv("HOME");
  const std::string saved_home = home ? home : "";
  // without HOME: the home of the password database, as the settings do
  ::unsetenv("HOME");
  const auto from_passwords = app::home_directory();
  ASSERT_FALSE(from_passwords.empty());
  struct Case {
    const char* state_home;  // nullptr: unset
    const char* home;        // nullptr: unset
    std::string expected;
  };
  const Case cases[] = {
      {"/var/state", "/home/ann", "/var/state/brenvik/brenvik.log"},
      {nullptr, "/home/ann", "/home/ann/.local/state/brenvik/brenvik.log"},
      {"relative/state", "/home/ann", "/home/ann/.local/state/brenvik/brenvik.log"},  // not absolute: ignored
      {"", "/home/ann", "/home/ann/.local/state/brenvik/brenvik.log"},
      {nullptr, nullptr, (from_passwords / ".local/state/brenvik/brenvik.log").string()},
      {nullptr, "", (from_passwords / ".local/state/brenvik/brenvik.log").string()},
  };
  const auto temporary = std::filesystem::temp_directory_path().string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state_home ? c.state_home : "(unset)");
    if (c.state_home)
      ::setenv("XDG_STATE_HOME", c.state_home, 1);
    else
      ::unsetenv("XDG_STATE_HOME");
    if (c.home)
      ::setenv("HOME", c.home, 1);
    else
      ::unsetenv("HOME");
    const auto path = app::standard_log_path();
    EXPECT_EQ(path, std::filesystem::path(c.expected));
    EXPECT_NE(path.string().rfind(temporary, 0), 0u) << path;
  }
  ::unsetenv("XDG_STATE_HOME");
  ::setenv("HOME", saved_home.c_str(), 1);
}

// What another user may leave where the log goes: a link to a file of ours, a FIFO, a file of
// their own. None is written to, none blocks, and the channel goes on to stderr alone.
TEST_F(ZoneUtc, APlantedLinkFifoOrForeignFileIsNotTheLog) {
  const auto log = dir.path() / "brenvik.log";
  const auto victim = dir.path() / "victim";
  struct Plant {
    const char* name;
    std::function<void()> plant;
  };
  const Plant plants[] = {
      {"link", [&] { std::ofstream(victim) << "mine\n"; std::filesystem::create_symlink(victim, log); }},
      {"dangling link", [&] { std::filesystem::create_symlink(victim, log); }},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0); }},
      {"file of another user", [&] {
         std::ofstream(log) << "theirs\n";
         ASSERT_EQ(::chown(log.c_str(), 65534, 65534), 0);
         ASSERT_EQ(::chmod(log.c_str(), 0666), 0);
       }},
  };
  for (const auto& plant : plants) {
    SCOPED_TRACE(plant.name);
    std::filesystem::remove(log);
    std::filesystem::remove(victim);
    plant.plant();
    // a reader on the FIFO, so that an open that would write to it does not hang the test
    const bool fifo = std::string(plant.name) == "fifo";
    const int reader = fifo ? ::open(log.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    {
      LogFile file;
      std::string error;
      EXPECT_FALSE(file.open(log, error));
      EXPECT_NE(error.find(log.string()), std::string::npos) << error;
      file.write("camera 10.77.1.10 answered");
    }
    if (reader >= 0) {
      char buffer[64];
      EXPECT_LE(::read(reader, buffer, sizeof buffer), 0);
      ::close(reader);
    }
    if (std::filesystem::exists(victim)) EXPECT_EQ(read_text(victim), "mine\n");
    EXPECT_FALSE(std::filesystem::exists(victim) && std::string(plant.name) == "dangling link");
    if (std::string(plant.name) == "file of another user") EXPECT_EQ(read_text(log), "theirs\n");
  }
  // a file of ours that others could read is taken, and made ours alone
  std::filesystem::remove(log);
  std::ofstream(log) << "";
  ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
  LogFile file;
  std::string error;
  ASSERT_TRUE(file.open(log, error)) << error;
  EXPECT_EQ(std::filesystem::status(log).permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The standard log's folder is checked as the program folder: one another user made is not used.
TEST_F(ZoneUtc, AStandardLogFolderOfAnotherUserMeansNoLogFile) {
  const auto state_home = dir.path() / "state";
  std::filesystem::create_directories(state_home / "brenvik");
  ASSERT_EQ(::chown((state_home / "brenvik").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((state_home / "brenvik").c_str(), 0777), 0);
  ::setenv("XDG_STATE_HOME", state_home.c_str(), 1);
  const auto choice = app::with_standard_log(LogChoice{});
  EXPECT_FALSE(choice.file);
  EXPECT_TRUE(choice.disabled);
  {
    LogFileSink sink(choice, "start");
    EXPECT_FALSE(sink.active());
  }
  EXPECT_TRUE(std::filesystem::is_empty(state_home / "brenvik"));
  // given by --log, the file is taken as it stands
  const auto chosen = app::with_standard_log(LogChoice{dir.path() / "mine.log", false});
  EXPECT_EQ(chosen.file, dir.path() / "mine.log");
  ::unsetenv("XDG_STATE_HOME");
}

// The rule holds for the file too: a login goes over the wire, the log shows the session's
// lines, and neither the password nor its encoded login text.
TEST_F(ZoneUtc, ALoginLeavesNoPasswordInTheLogFile) {
  using test::PeerStep;
  const auto file = dir.path() / "brenvik.log";
  {
    LogFileSink sink(LogChoice{file, false}, "start");
    test::ScriptedPeer peer({PeerStep::send("LOGIN OK"), PeerStep::send("OK")});
    EXPECT_EQ(config::run_session("127.0.0.1", peer.port(), 1000, {false, true, "admin", "Pa55-w0rd!"}, {300, 300, 1},
                                  nullptr),
              config::SessionOutcome::Succeeded);
    EXPECT_EQ(peer.received().front(), "YWRtaW46UGE1NS13MHJkIQ==");
    // and a failed one, which writes its own line
    EXPECT_EQ(config::run_session("127.0.0.1", 1, 1000, {false, true, "admin", "Pa55-w0rd!"}, {300, 300, 1}, nullptr),
              config::SessionOutcome::ConnectFailed);
  }
  const std::string text = read_text(file);
  EXPECT_NE(text.find("Bytes Sent: 24"), std::string::npos) << text;
  EXPECT_NE(text.find("Failed to connect."), std::string::npos) << text;
  for (const char* secret : {"Pa55-w0rd!", "YWRtaW46UGE1NS13MHJkIQ", "UGE1NS13MHJk"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace brenvik
