/*
 * Tests how the TFTP server reads its settings text and files into a ServerSettings. read_text
 * gives reset_for_start and then apply_settings_text a settings object, either fresh or carried
 * from an earlier run, and keeps every log line. The helpers turn listen addresses, home aliases
 * and client ranges into short strings that are compared against expected text. Parameterised
 * tables cover section headers, the LISTEN-ON, HOME, ALLOWED-CLIENTS and TFTP-OPTIONS sections,
 * and value bounds. Other tests cover file permission checks, the summary and client log lines,
 * and exposed_folder refusing served folders that hold guarded ones.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>

#include <string>
#include <vector>

#include "support/lab.h"
#include "tftp/root_guard.h"
#include "tftp/settings.h"

namespace brenvik::tftp {
namespace {

// The settings after one read, plus every line the log received, in the order it received them.
struct Outcome {
  ServerSettings settings;
  std::vector<std::string> lines;
};

// start is taken by value, so a caller can pass the settings of an earlier read to act as a
// previous start. reset_for_start runs before apply_settings_text, the same order a real start
// uses. The program directory is passed without a trailing slash, but the default root comes out
// with one added, for example "[=/srv/program/]".
Outcome read_text(const std::string& text, ServerSettings start = {}) {
  Outcome outcome;
  outcome.settings = std::move(start);
  ServerLog log([&](std::string_view line) { outcome.lines.emplace_back(line); });
  reset_for_start(outcome.settings);
  apply_settings_text(text, "/srv/program", log, outcome.settings);
  return outcome;
}

// Each entry becomes "a.b.c.d:port " with a trailing space. No entries give an empty string, which
// the tests use to mean nothing is listening.
std::string listen_text(const ServerSettings& settings) {
  std::string text;
  for (const auto& entry : settings.listen) text += dotted_address_text(entry.address) + ":" + std::to_string(entry.port) + " ";
  return text;
}

// The root entry has an empty alias, so it renders as "[=path]".
std::string homes_text(const ServerSettings& settings) {
  std::string text;
  for (const auto& entry : settings.homes) text += "[" + entry.alias + "=" + entry.path + "]";
  return text;
}

// The range bounds are host-order integers, so htonl turns them into the network order that
// in_addr expects before they are formatted. A single address renders as a range whose first and
// last are equal.
std::string clients_text(const ServerSettings& settings) {
  std::string text;
  for (const auto& range : settings.clients) {
    in_addr first{};
    in_addr last{};
    first.s_addr = htonl(range.first);
    last.s_addr = htonl(range.last);
    text += dotted_address_text(first) + "-" + dotted_address_text(last) + " ";
  }
  return text;
}

// The lines are joined with no separator, because every expected log line carries its own trailing
// "\n".
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line;
  return text;
}

// Empty text leaves no listen entries and no client ranges, and logs nothing. The root is the
// program directory, the block size bound is 65464 and the timeout is 3. All three file
// permissions are on.
TEST(TftpSettings, NoFileGivesDefaults) {
  const Outcome outcome = read_text("");
  EXPECT_EQ(listen_text(outcome.settings), "");
  EXPECT_EQ(homes_text(outcome.settings), "[=/srv/program/]");
  EXPECT_TRUE(outcome.settings.clients.empty());
  EXPECT_EQ(outcome.settings.max_block_size, 65464u);
  EXPECT_EQ(outcome.settings.default_timeout, 3u);
  EXPECT_TRUE(outcome.settings.read_allowed);
  EXPECT_TRUE(outcome.settings.create_allowed);
  EXPECT_TRUE(outcome.settings.overwrite_allowed);
  EXPECT_TRUE(outcome.lines.empty());
}

// reset_for_start is not called here, and the program directory already ends in "/". The root
// still comes out as that directory with a single trailing slash, and a missing file logs nothing.
TEST(TftpSettings, MissingFileReadsAsEmpty) {
  ServerSettings settings;
  std::vector<std::string> lines;
  ServerLog log([&](std::string_view line) { lines.emplace_back(line); });
  apply_settings_file("/nonexistent/brenvik.ini", "/srv/program/", log, settings);
  EXPECT_EQ(homes_text(settings), "[=/srv/program/]");
  EXPECT_TRUE(lines.empty());
}

// A settings file that another user planted, or may rewrite, must not move the root.
TEST(TftpSettings, FileOthersControlIsNotRead) {
  // Owner and group given to the file in the case where it must belong to someone else.
  constexpr uid_t kOtherUser = 65534;
  // One permission layout: the folder and file modes, whether the file is given to another user,
  // and whether its content should be applied.
  struct Setup {
    const char* what;
    mode_t folder_mode;
    mode_t file_mode;
    bool file_of_another_user;
    bool read;
  };
  // Group and other read bits are accepted. A file owned by another user, a world-writable file or
  // a world-writable folder causes the file to be refused.
  for (const Setup& setup : {Setup{"ours", 0700, 0600, false, true}, Setup{"readable by others", 0755, 0644, false, true},
                             Setup{"another user's", 0700, 0600, true, false},
                             Setup{"world-writable file", 0700, 0666, false, false},
                             Setup{"world-writable folder", 0777, 0600, false, false}}) {
    SCOPED_TRACE(setup.what);
    test::TempDir dir;
    const auto folder = dir.path() / "brenvik";
    // The folder and file are created first and given their modes afterwards with chmod. This sets
    // the exact modes whatever the umask is, and lets the file be written before the folder is
    // restricted.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const auto file = folder / "brenvik.ini";
    // The content sets the root to /root, so a file that was read shows up as "[=/root/]".
    std::ofstream(file) << "[HOME]\n/root\n";
    ASSERT_EQ(::chmod(folder.c_str(), setup.folder_mode), 0);
    ASSERT_EQ(::chmod(file.c_str(), setup.file_mode), 0);
    // chown to another user needs root. GTEST_SKIP returns from the whole test body, so for a
    // non-root run the setups listed after this one are not reached either.
    if (setup.file_of_another_user && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    if (setup.file_of_another_user) ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);

    ServerSettings settings;
    std::vector<std::string> lines;
    ServerLog log([&](std::string_view line) { lines.emplace_back(line); });
    // Reset first so that a refused file leaves the default root visible.
    reset_for_start(settings);
    apply_settings_file(file, "/srv/program", log, settings);
    EXPECT_EQ(homes_text(settings), setup.read ? "[=/root/]" : "[=/srv/program/]");
    if (!setup.read) {
      // A refusal gives exactly one log line, naming the file path followed by " are not used".
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(file.string() + " are not used"), std::string::npos) << lines[0];
    }
  }
}

// One table row: the input text and the expected rendering of each result. An empty string means
// no entries, or no log lines.
struct Case {
  const char* what;
  std::string text;
  std::string listen;   // "a.b.c.d:port " each
  std::string homes;    // "[alias=path]" each
  std::string clients;  // "first-last " each
  std::string log;      // every line logged, in order
};

class TftpSettingsCases : public ::testing::TestWithParam<Case> {};

// Each row starts from fresh settings and checks all four renderings, so an unexpected extra entry
// or warning in any section fails the row.
TEST_P(TftpSettingsCases, GiveSettingsAndWarnings) {
  const Case& c = GetParam();
  const Outcome outcome = read_text(c.text);
  EXPECT_EQ(listen_text(outcome.settings), c.listen) << c.what;
  EXPECT_EQ(homes_text(outcome.settings), c.homes) << c.what;
  EXPECT_EQ(clients_text(outcome.settings), c.clients) << c.what;
  EXPECT_EQ(joined(outcome.lines), c.log) << c.what;
}

// Nine addresses followed by a line that cannot be parsed. The expected result holds only the
// first eight and no warning, which shows that lines past the eighth entry are not parsed at all.
std::string nine_addresses() {
  std::string text = "[LISTEN-ON]\n";
  for (int i = 1; i <= 9; ++i) text += "10.0.0." + std::to_string(i) + "\n";
  text += "garbage\n";  // after eight, nothing is checked
  return text;
}

// Thirty-three single addresses, then a zero address. Only thirty-two are kept and nothing is
// logged, so the line after the limit draws no warning.
std::string thirty_three_ranges() {
  std::string text = "[ALLOWED-CLIENTS]\n";
  for (int i = 1; i <= 33; ++i) text += "10.1.0." + std::to_string(i) + "\n";
  text += "0.0.0.0\n";
  return text;
}

// Nine aliases, a1=/d1 up to a9=/d9.
std::string nine_aliases() {
  std::string text = "[HOME]\n";
  for (int i = 1; i <= 9; ++i) text += "a" + std::to_string(i) + "=/d" + std::to_string(i) + "\n";
  return text;
}

// The first eight aliases, each path with a "/" appended, which is what the HOME section keeps out
// of nine_aliases.
std::string expected_eight_aliases() {
  std::string text;
  for (int i = 1; i <= 8; ++i) text += "[a" + std::to_string(i) + "=/d" + std::to_string(i) + "/]";
  return text;
}

// An address with no port gets port 69.
std::string eight_listen() {
  std::string text;
  for (int i = 1; i <= 8; ++i) text += "10.0.0." + std::to_string(i) + ":69 ";
  return text;
}

// Each single address is stored as a range from itself to itself.
std::string thirty_two_ranges() {
  std::string text;
  for (int i = 1; i <= 32; ++i) text += "10.1.0." + std::to_string(i) + "-10.1.0." + std::to_string(i) + " ";
  return text;
}

// The default root rendering when HOME sets nothing.
const std::string kRoot = "[=/srv/program/]";

// Worked rules in these cases: headers match in any case and may have a "; comment" after them.
// Only the first occurrence of a section counts. Port 65605 wraps to 65605-65536=69, while port 0
// is rejected. LISTEN-ON needs all four address parts, but ALLOWED-CLIENTS turns 127.1 into
// 127.0.0.1. In HOME, whichever comes first of an alias or a bare path wins over the other kind,
// aliases may have at most 63 characters, and "/srv/x=" counts as a bare path. Unknown sections
// are skipped.
INSTANTIATE_TEST_SUITE_P(
    Edges, TftpSettingsCases,
    ::testing::Values(
        Case{"lower-case header", "[listen-on]\n127.0.0.1:6969\n", "127.0.0.1:6969 ", kRoot, "", ""},
        Case{"header with comment", "[LISTEN-ON] ; ours\n127.0.0.1\n", "127.0.0.1:69 ", kRoot, "", ""},
        Case{"only first section occurrence", "[LISTEN-ON]\n127.0.0.1\n[LISTEN-ON]\n127.0.0.2\n", "127.0.0.1:69 ", kRoot, "", ""},
        Case{"port 0 rejected", "[LISTEN-ON]\n127.0.0.1:0\n", "", kRoot, "",
             "Warning: Section [LISTEN-ON], Invalid IP Address 127.0.0.1:0, ignored\n"},
        Case{"port modulo 65536", "[LISTEN-ON]\n127.0.0.1:65605\n", "127.0.0.1:69 ", kRoot, "", ""},
        Case{"same address twice keeps first", "[LISTEN-ON]\n127.0.0.1:7000\n127.0.0.1:7001\n", "127.0.0.1:7000 ", kRoot, "", ""},
        Case{"two dots rejected in LISTEN-ON", "[LISTEN-ON]\n127.1:70\n", "", kRoot, "",
             "Warning: Section [LISTEN-ON], Invalid IP Address 127.1:70, ignored\n"},
        Case{"double dot rejected", "[LISTEN-ON]\n127..0.1\n", "", kRoot, "",
             "Warning: Section [LISTEN-ON], Invalid IP Address 127..0.1, ignored\n"},
        Case{"letters rejected", "[LISTEN-ON]\nlocalhost\n0.0.0.0\n", "", kRoot, "",
             "Warning: Section [LISTEN-ON], Invalid IP Address localhost, ignored\n"
             "Warning: Section [LISTEN-ON], Invalid IP Address 0.0.0.0, ignored\n"},
        Case{"ninth address ignored", nine_addresses(), eight_listen(), kRoot, "", ""},
        Case{"comments and blanks skipped", "[HOME]\n; x\n# y\n\n  =/nope\n/srv/tftp\n", "", "[=/srv/tftp/]", "", ""},
        Case{"bare path keeps slash", "[HOME]\n/srv/tftp/\n", "", "[=/srv/tftp/]", "", ""},
        Case{"alias then bare path", "[HOME]\ncfg=/srv/cfg\n/srv/tftp\n", "", "[cfg=/srv/cfg/]", "",
             "Section [HOME], alias and bare path mixup, entry /srv/tftp ignored\n"},
        Case{"bare path then alias", "[HOME]\n/srv/tftp\ncfg=/srv/cfg\n", "", "[=/srv/tftp/]", "",
             "Section [HOME], alias and bare path mixup, entry cfg=/srv/cfg ignored\n"},
        Case{"duplicate bare path", "[HOME]\n/srv/a\n/srv/b\n", "", "[=/srv/a/]", "",
             "Section [HOME], Duplicate Path: /srv/b ignored\n"},
        Case{"alias with dot", "[HOME]\nc.fg=/srv/cfg\n", "", kRoot, "",
             "Section [HOME], invalid chars in alias c.fg, entry ignored\n"},
        Case{"alias of 64 characters", "[HOME]\n" + std::string(64, 'a') + "=/srv\n", "", kRoot, "",
             "Section [HOME], alias name too large\n"},
        Case{"alias of 63 characters", "[HOME]\n" + std::string(63, 'a') + "=/srv\n", "",
             "[" + std::string(63, 'a') + "=/srv/]", "", ""},
        Case{"duplicate alias ignoring case", "[HOME]\ncfg=/a\nCFG=/b\n", "", "[cfg=/a/]", "",
             "Section [HOME], Duplicate Entry: CFG=/b ignored\n"},
        Case{"ninth alias ignored silently", nine_aliases(), "", expected_eight_aliases(), "", ""},
        Case{"alias with nothing after = is a bare path", "[HOME]\n/srv/x=\n", "", "[=/srv/x/]", "", ""},
        Case{"over-long path rejected", "[HOME]\n/" + std::string(258, 'p') + "\n", "", kRoot, "",
             "Section [HOME], path too long, entry /" + std::string(258, 'p') + " ignored\n"},
        Case{"unknown option", "[TFTP-OPTIONS]\nrollover=1\nempty=\n", "", kRoot, "",
             "Warning: unknown option rollover, ignored\n"},
        Case{"short form accepted in ALLOWED-CLIENTS", "[ALLOWED-CLIENTS]\n127.1\n", "", kRoot, "127.0.0.1-127.0.0.1 ", ""},
        Case{"range", "[ALLOWED-CLIENTS]\n10.0.0.1 - 10.0.0.9\n", "", kRoot, "10.0.0.1-10.0.0.9 ", ""},
        Case{"first above last", "[ALLOWED-CLIENTS]\n10.0.0.9-10.0.0.1\n", "", kRoot, "",
             "Section [ALLOWED-CLIENTS] Invalid entry 10.0.0.9-10.0.0.1 in ini file, ignored\n"},
        Case{"unreadable and zero addresses", "[ALLOWED-CLIENTS]\nnobody\n0.0.0.0-1.2.3.4\n", "", kRoot, "",
             "Section [ALLOWED-CLIENTS] Invalid entry nobody in ini file, ignored\n"
             "Section [ALLOWED-CLIENTS] Invalid entry 0.0.0.0-1.2.3.4 in ini file, ignored\n"},
        Case{"thirty-third range ignored", thirty_three_ranges(), "", kRoot, thirty_two_ranges(), ""},
        Case{"all four sections, any order", "[ALLOWED-CLIENTS]\n1.2.3.4\n[home]\nx=/x\n[other]\n9.9.9.9\n[LISTEN-ON]\n1.2.3.5:99\n",
             "1.2.3.5:99 ", "[x=/x/]", "1.2.3.4-1.2.3.4 ", ""}));

// Expected block size bound, timeout and the three permissions after one TFTP-OPTIONS text.
struct OptionCase {
  std::string text;
  std::uint32_t block_size;
  std::uint32_t timeout;
  bool read;
  bool create;
  bool overwrite;
};

class TftpOptionCases : public ::testing::TestWithParam<OptionCase> {};

// Each text is read under its own section header, starting from fresh settings.
TEST_P(TftpOptionCases, AreBounded) {
  const OptionCase& c = GetParam();
  const Outcome outcome = read_text("[TFTP-OPTIONS]\n" + c.text);
  EXPECT_EQ(outcome.settings.max_block_size, c.block_size) << c.text;
  EXPECT_EQ(outcome.settings.default_timeout, c.timeout) << c.text;
  EXPECT_EQ(outcome.settings.read_allowed, c.read) << c.text;
  EXPECT_EQ(outcome.settings.create_allowed, c.create) << c.text;
  EXPECT_EQ(outcome.settings.overwrite_allowed, c.overwrite) << c.text;
}

// Block sizes below 512 rise to 512, and "abc" also gives 512. Values above 65464, and -1, become
// 65464. Timeouts are kept within 1 to 255, with -5 treated as too large. Keys and values ignore
// case and may have spaces around "=". Only a value starting with y counts as yes, so "Read=1"
// turns reading off.
INSTANTIATE_TEST_SUITE_P(Bounds, TftpOptionCases,
                         ::testing::Values(OptionCase{"blksize=100\n", 512, 3, true, true, true},
                                           OptionCase{"BLKSIZE=70000\n", 65464, 3, true, true, true},
                                           OptionCase{"blksize=-1\n", 65464, 3, true, true, true},
                                           OptionCase{"blksize=1468\n", 1468, 3, true, true, true},
                                           OptionCase{"blksize=abc\n", 512, 3, true, true, true},
                                           OptionCase{"timeout=0\n", 65464, 1, true, true, true},
                                           OptionCase{"timeout=300\n", 65464, 255, true, true, true},
                                           OptionCase{"timeout=-5\n", 65464, 255, true, true, true},
                                           OptionCase{"Read=1\nWrite=yes\nOverwrite=No\n", 65464, 3, false, true, false},
                                           OptionCase{"read = Yes\nwrite=n\noverwrite=y\n", 65464, 3, true, false, true}));

// The block size and timeout survive reset_for_start from the earlier read, but the permissions go
// back to on at each start.
TEST(TftpSettings, LimitsCarryOverToTheNextStartUnlessSetAgain) {
  const Outcome first = read_text("[TFTP-OPTIONS]\nblksize=1024\ntimeout=7\nRead=no\n");
  const Outcome second = read_text("", first.settings);
  EXPECT_EQ(second.settings.max_block_size, 1024u);
  EXPECT_EQ(second.settings.default_timeout, 7u);
  EXPECT_TRUE(second.settings.read_allowed);  // permissions are reset at each start
}

// Each row is a text, the expected total client bound and the per-address bound. The defaults are
// 64 and 16. Zero rises to 1, and both 100000 and -1 fall to 4096. None of these values logs a
// warning.
TEST(TftpSettings, ClientTableBoundsDefaultAndAreBounded) {
  const std::tuple<std::string, std::uint32_t, std::uint32_t> cases[] = {
      {"", 64, 16},
      {"MaxClients=200\nMaxClientsPerAddress=4\n", 200, 4},
      {"maxclients=0\nmaxclientsperaddress=-1\n", 1, 4096},
      {"MaxClients=100000\nMaxClientsPerAddress=0\n", 4096, 1},
  };
  for (const auto& [text, total, per_address] : cases) {
    const Outcome outcome = read_text("[TFTP-OPTIONS]\n" + text);
    EXPECT_EQ(outcome.settings.max_clients, total) << text;
    EXPECT_EQ(outcome.settings.max_clients_per_address, per_address) << text;
    EXPECT_EQ(joined(outcome.lines), "") << text;
  }
  // a start without the keys goes back to the defaults
  const Outcome first = read_text("[TFTP-OPTIONS]\nMaxClients=5\n");
  // Unlike the block size and timeout, MaxClients does not carry over: a start without the key
  // goes back to 64.
  EXPECT_EQ(read_text("", first.settings).settings.max_clients, 64u);
}

// One upload stops at "max_upload_mib" (default 64), the served folders' files together at
// "max_root_mib" (default 256), the new files of one client address at "max_files_per_client"
// (default 256).
TEST(TftpSettings, SizeLimitsHaveDefaultsAndBounds) {
  // Each row names a key, its default and its upper bound, with member pointers to read the
  // result. bytes is null for the file count, which has no byte form.
  struct Limit {
    std::string key;
    std::uint32_t fallback;
    std::uint32_t most;
    std::uint32_t ServerSettings::*mib;
    std::uint64_t (ServerSettings::*bytes)() const;
  };
  const Limit limits[] = {
      {"max_upload_mib", 64, 4096, &ServerSettings::max_upload_mib, &ServerSettings::max_upload_bytes},
      {"max_root_mib", 256, 65536, &ServerSettings::max_root_mib, &ServerSettings::max_root_bytes},
      {"max_files_per_client", 256, 1000000, &ServerSettings::max_files_per_client, nullptr},
  };
  for (const Limit& limit : limits) {
    std::string upper = limit.key;
    // An upper-case copy of the key checks that keys match in any case. The cast to unsigned char
    // keeps toupper defined for every char value.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Zero and a non-number both become 1, the bound plus one and -1 fall to the bound, and a key
    // with an empty value keeps the default.
    const std::pair<std::string, std::uint32_t> cases[] = {
        {"", limit.fallback},
        {limit.key + "=1\n", 1},
        {upper + " = 512\n", 512},
        {limit.key + "=0\n", 1},
        {limit.key + "=abc\n", 1},
        {limit.key + "=" + std::to_string(limit.most) + "\n", limit.most},
        {limit.key + "=" + std::to_string(limit.most + 1) + "\n", limit.most},
        {limit.key + "=100000\n", std::min<std::uint32_t>(100000, limit.most)},
        {limit.key + "=-1\n", limit.most},
        {limit.key + "=\n", limit.fallback},
    };
    for (const auto& [text, mib] : cases) {
      const Outcome outcome = read_text("[TFTP-OPTIONS]\n" + text);
      EXPECT_EQ(outcome.settings.*limit.mib, mib) << text;
      // The byte form is the MiB count shifted left by 20, so the default upload limit of 64 gives
      // 67108864 bytes.
      if (limit.bytes != nullptr) EXPECT_EQ((outcome.settings.*limit.bytes)(), std::uint64_t{mib} << 20) << text;
      EXPECT_EQ(joined(outcome.lines), "") << text;
    }
    // a start without the key goes back to the default
    const Outcome first = read_text("[TFTP-OPTIONS]\n" + limit.key + "=5\n");
    // These limits also do not carry over: reading again without the key restores the default.
    EXPECT_EQ(read_text("", first.settings).settings.*limit.mib, limit.fallback) << limit.key;
  }
}

// The expected result shows the line being cut after its first 510 characters, "/" plus 509 'a'.
// That piece is rejected as a path that is too long, and the rest, "x=/srv/y", is parsed as an
// alias entry on its own.
TEST(TftpSettings, OverlongLineArrivesAsSeveralReads) {
  // 600 characters: the second read starts inside the line and is an entry of its own
  const std::string text = "[HOME]\n/" + std::string(509, 'a') + "x=/srv/y\n";
  const Outcome outcome = read_text(text);
  EXPECT_EQ(homes_text(outcome.settings), "[x=/srv/y/]");
  EXPECT_EQ(joined(outcome.lines), "Section [HOME], path too long, entry /" + std::string(509, 'a') + " ignored\n");
}

// The summary lists the aliases, the permitted client ranges, the block size bound, the default
// block size of 512, the timeout, then the three permissions as Yes or No, in that order. Here
// only create is off, because write=no was given.
TEST(TftpSettings, SummaryLines) {
  const Outcome outcome = read_text("[HOME]\ncfg=/srv/cfg\n[ALLOWED-CLIENTS]\n10.0.0.1-10.0.0.5\n[TFTP-OPTIONS]\nwrite=no\n");
  std::vector<std::string> lines;
  ServerLog log([&](std::string_view line) { lines.emplace_back(line); });
  log_settings_summary(outcome.settings, log);
  EXPECT_EQ(joined(lines),
            "alias /cfg is mapped to /srv/cfg/\n"
            "permitted clients: 10.0.0.1-10.0.0.5\n"
            "max blksize: 65464\n"
            "default blksize: 512\n"
            "default timeout: 3\n"
            "file read allowed: Yes\n"
            "file create allowed: No\n"
            "file overwrite allowed: Yes\n");
}

TEST(TftpLog, ClientLinesWithAndWithoutPath) {
  std::string text;
  ServerLog log([&](std::string_view line) { text += line; });
  sockaddr_in client{};
  client.sin_addr.s_addr = htonl(0x0a000102);
  client.sin_port = htons(40000);
  log.client_message(client, "", "Access Denied");
  log.client_message(client, "/srv/x", "Timeout");
  // An empty message is replaced by the text for errno, so errno must be set right before that
  // call.
  errno = ENOENT;
  log.client_message(client, "", "");
  EXPECT_EQ(text,
            "Client 10.0.1.2:40000, Access Denied\n"
            "Client 10.0.1.2:40000 /srv/x, Timeout\n"
            "Client 10.0.1.2:40000, No such file or directory\n");
}

// A served folder that is, or holds, the home folder or a settings folder would give any host the
// passwords and the server's own settings.
TEST(TftpRootGuard, FoldersThatHoldHomeOrSettingsAreRefused) {
  // The layout has a home folder with a settings folder under .config, a program directory under
  // .local/share, an unrelated srv/tftp folder, and a symlink pointing at the home folder.
  test::TempDir top;
  const auto home = top.path() / "home" / "op";
  const auto settings = home / ".config" / "brenvik";
  std::filesystem::create_directories(settings);
  std::filesystem::create_directories(home / ".local" / "share" / "brenvik");
  std::filesystem::create_directories(top.path() / "srv" / "tftp");
  std::filesystem::create_directory_symlink(home, top.path() / "link-to-home");
  // Each guarded folder carries the description that a refusal message quotes.
  const std::vector<GuardedFolder> guarded = {{home, "the home folder"}, {settings, "the settings folder"}};
  struct Case {
    std::vector<HomeEntry> homes;
    const char* refused_for;  // nullptr: served
  };
  // Served paths end in "/", the same way the stored home entries do.
  const auto folder = [&](const std::filesystem::path& path) { return path.string() + "/"; };
  // Folders inside a guarded folder are served, and a folder equal to or containing one is
  // refused. ".." is resolved, so home/.local/../.config contains the settings folder, and the
  // symlink counts as the home folder. When a non-root alias is refused, the message names it, as
  // in "of alias /all".
  const Case cases[] = {
      {{{"", folder(home / ".local" / "share" / "brenvik")}}, nullptr},  // the program directory
      {{{"", folder(top.path() / "srv" / "tftp")}}, nullptr},
      {{{"", folder(home / ".config" / "brenvik" / "sub")}}, nullptr},  // inside the settings folder: holds neither
      {{{"", folder(home)}}, "is the home folder"},
      {{{"", folder(top.path() / "home")}}, "contains the home folder"},
      {{{"", "/"}}, "contains the home folder"},
      {{{"", folder(home / ".config")}}, "contains the settings folder"},
      {{{"", folder(settings)}}, "is the settings folder"},
      {{{"", folder(home / ".local" / ".." / ".config")}}, "contains the settings folder"},
      {{{"", folder(top.path() / "link-to-home")}}, "is the home folder"},
      {{{"files", folder(top.path() / "srv" / "tftp")}, {"all", folder(top.path() / "home")}},
       "of alias /all contains the home folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.homes.back().path);
    ServerSettings served;
    served.homes = c.homes;
    // exposed_folder gives nothing when every served folder is acceptable, otherwise a message
    // that starts with the not-started prefix.
    const auto refusal = exposed_folder(served, guarded);
    if (!c.refused_for) {
      EXPECT_FALSE(refusal) << *refusal;
      continue;
    }
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find(c.refused_for), std::string::npos) << *refusal;
    EXPECT_EQ(refusal->find("The TFTP server was not started: "), 0u) << *refusal;
  }
  // A guarded entry with an empty path is not matched, so serving the home folder is then allowed.
  ServerSettings root_of_home;
  root_of_home.homes = {{"", folder(home)}};
  EXPECT_FALSE(exposed_folder(root_of_home, {{"", "the home folder"}}));  // no home folder known
}

// The window size is kept within 1 to 65535: 0 and "abc" give 1, 70000 and -1 give 65535. A
// missing key or an empty value gives 64, and the value does not carry over to the next start.
TEST(TftpSettings, WindowBoundDefaultsTo64AndIsBounded) {
  const std::pair<std::string, std::uint32_t> cases[] = {
      {"", 64},          {"windowsize=16\n", 16}, {"WINDOWSIZE = 65535\n", 65535}, {"windowsize=0\n", 1},
      {"windowsize=abc\n", 1}, {"windowsize=70000\n", 65535}, {"windowsize=-1\n", 65535}, {"windowsize=\n", 64},
  };
  for (const auto& [text, bound] : cases) {
    const Outcome outcome = read_text("[TFTP-OPTIONS]\n" + text);
    EXPECT_EQ(outcome.settings.max_window_size, bound) << text;
    EXPECT_EQ(joined(outcome.lines), "") << text;
  }
  // a start without the key goes back to the default
  const Outcome first = read_text("[TFTP-OPTIONS]\nwindowsize=5\n");
  EXPECT_EQ(read_text("", first.settings).settings.max_window_size, 64u);
}

}  // namespace
}  // namespace brenvik::tftp
