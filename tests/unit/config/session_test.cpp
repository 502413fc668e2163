/*
 * Drives the camera configuration commands (Copy, Apply, Import, Export) and the session behind
 * them against scripted TCP peers on loopback. encode_login and export_default_name are also
 * checked on their own. The ConfigSession fixture builds a MainState with two discovered cameras,
 * marks the first one, records the program's TFTP port as held, and starts run_session_worker on a
 * worker thread. A command that starts a session waits, through the wait dialog's polling, for the
 * worker to finish it unless that wait gives up, so tests then read messages, request flags,
 * outcome and files. Peer callbacks stand in for the camera's TFTP transfer while the session is
 * open.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "session/main_state.h"
#include "common/diagnostics.h"
#include "config/commands.h"
#include "config/duplicate_check.h"
#include "config/session.h"
#include "discovery/discovery.h"
#include "scripted_peer.h"
#include "support/lab.h"
#include "support/recording_frontend.h"
#include "support/replies.h"

namespace brenvik::config {
namespace {

using namespace std::chrono_literals;
using test::PeerStep;

// Writes the bytes verbatim in binary mode, truncating any existing file; the temporary stream is
// flushed and closed at the end of the statement.
void write_file(const std::filesystem::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

TEST(LoginText, Base64OfIdColonPasswordUpTo93Bytes) {
  // Each login text is the id, a colon, then the password, so its length is id + password + 1; the
  // last two rows sit on either side of the 93-byte limit.
  const std::tuple<std::string, std::string, std::optional<std::string>> cases[] = {
      {"", "", "Og=="},                // 1 byte
      {"a", "", "YTo="},               // 2 bytes: an empty password keeps the colon
      {"ab", "", "YWI6"},              // 3 bytes
      {"admin", "vireo", "YWRtaW46dmlyZW8="},
      {std::string(46, 'i'), std::string(46, 'p'), std::nullopt},  // 93 bytes: fits, checked below
      {std::string(47, 'i'), std::string(46, 'p'), std::nullopt},  // 94 bytes
  };
  for (const auto& [id, password, expected] : cases) {
    const auto encoded = encode_login(id, password);
    // At exactly 93 bytes only the length is checked: 93 bytes are 31 groups of three, which
    // base64 turns into 31 × 4 = 124 characters with no padding.
    if (id.size() + password.size() + 1 == 93) {
      ASSERT_TRUE(encoded);
      EXPECT_EQ(encoded->size(), 124u);
    } else {
      // Every other row is compared exactly; at 94 bytes the expected nullopt means encode_login
      // refuses the login rather than cutting it short.
      EXPECT_EQ(encoded, expected) << id << ":" << password.size();
    }
  }
}

TEST(ExportName, FolderAndLocalTimeWithSecondsUnpadded) {
  std::tm now{};
  now.tm_year = 2026 - 1900;
  now.tm_mon = 11;
  now.tm_mday = 14;
  now.tm_hour = 10;
  now.tm_min = 57;
  now.tm_sec = 9;
  // tm_mon counts from zero, so 11 is written as 12: the year, an underscore, then month, day,
  // hour and minute as two digits each and the seconds unpadded, which gives 2026_121410579.
  EXPECT_EQ(export_default_name("/data", now), std::filesystem::path("/data/2026_121410579.tar.gz"));
  now.tm_sec = 42;
  now.tm_mon = 0;
  now.tm_hour = 3;
  // January, 3 o'clock and 42 seconds show the padding: month 01 and hour 03 are padded, and the
  // seconds 42 need none, which gives 2026_0114035742.
  EXPECT_EQ(export_default_name("/data", now), std::filesystem::path("/data/2026_0114035742.tar.gz"));
}

class ConfigSession : public ::testing::Test {
 protected:
  ConfigSession() {
    // Timings are cut to milliseconds so that failure paths end well inside the limits the tests
    // check; 300 confirm polls of 10 ms give the wait dialog about 3 s.
    timing.config_idle_poll_ms = 10;
    timing.config_command_pause_ms = 1;
    timing.config_login_reply_limit_ms = 300;
    timing.config_command_reply_limit_ms = 300;
    timing.config_connect_limit_ms = 1000;
    timing.settings_confirm_poll_ms = 10;
    timing.settings_confirm_polls = 300;
    timing.wait_after_transfer_ms = 0;
    // The state is built only after the timings are set, and its program directory is the
    // temporary one, so archives land where the tests look.
    state = std::make_unique<session::MainState>(frontend, timing);
    state->program_directory = dir.path();
    ::setenv("XDG_DOCUMENTS_DIR", documents.path().c_str(), 1);
    add("127.0.0.1", 1);
    add("127.0.0.2", 2);
    mark(0);
    // the program's own TFTP server holds the cameras' port on every address
    state->archive_access.set_held_ports({{in_addr{}, state->camera_tftp_port}});
    // The worker starts last, once the device table and held ports it reads are in place.
    worker.start("configuration session", [this] { run_session_worker(*state); });
  }
  ~ConfigSession() override {
    // receiver_stop lets the worker leave any session or wait, and stop_wait bounds the join at 2
    // s so a stuck worker can't hang the run.
    state->receiver_stop.set();
    worker.stop_wait(2s);
    ::unsetenv("XDG_DOCUMENTS_DIR");
  }
  void add(const std::string& ip, int n) {
    // The device table is shared with the worker thread, so it is changed only under
    // device_table_lock.
    std::lock_guard lock(state->device_table_lock);
    discovery::apply_reply(*state, test::basic_reply(ip, {2, 0, 0, 0, 0, static_cast<std::uint8_t>(n)}));
  }
  void mark(int row) {
    std::lock_guard lock(state->device_table_lock);
    state->device_list.set_marked_row(row);
  }
  void use(test::ScriptedPeer& peer) { state->config_session_port = peer.port(); }
  // The camera's delivery as the TFTP server takes it: whole, within the session.
  void deliver(const std::string& bytes) {
    // The file is written first and only then admitted and marked completed for the camera of the
    // running session, as a finished upload would be; with no session running, the assertion fails
    // instead.
    write_file(dir.path() / kExportArchive, bytes);
    const auto camera = state->archive_access.camera();
    ASSERT_TRUE(camera) << "delivered outside a session";
    state->archive_access.export_completed(state->archive_access.admit(kExportArchive, true, *camera));
  }
  static LoginDialog login(std::string id = "admin", std::string password = "vireo") {
    // Returns a dialog that always answers with this id and password, each wrapped in Secret.
    return [=] { return std::optional<Login>(Login{Secret(id), Secret(password)}); };
  }
  static FileDialog choose(std::filesystem::path file) {
    // Returns a file dialog that ignores the proposed path and always picks the given file.
    return [file](const std::filesystem::path&) { return std::optional<std::filesystem::path>(file); };
  }
  std::vector<std::string> texts() {
    std::vector<std::string> result;
    // Flattens each message to "caption: text" so that a whole sequence can be compared in one
    // expectation.
    for (const auto& message : frontend.messages()) result.push_back(message.caption + ": " + message.text);
    return result;
  }
  // The worker stores the outcome as an integer in an atomic; it is converted back here.
  SessionOutcome outcome() { return static_cast<SessionOutcome>(state->config_session_outcome.load()); }
  std::tm now() {
    std::tm time{};
    // tm_year counts from 1900, so 126 is 2026; every other field stays zero.
    time.tm_year = 126;
    return time;
  }

  test::TempDir dir;
  test::TempDir documents;
  app::Timing timing;
  test::RecordingFrontend frontend;
  std::unique_ptr<session::MainState> state;
  app::Worker worker;
};

TEST_F(ConfigSession, HostileAndFailingAnswersEachEndWithTheirMessage) {
  struct Case {
    const char* name;
    std::vector<PeerStep> script;
    std::vector<std::string> messages;
  };
  const std::string login_fail = "Login: Login fail!!";
  const std::string login_connect = "Login: Login fail(connect)!!";
  const std::string export_fail = "Export: Export failed!!";
  // Stands in for the camera's upload after its answer to the export command, so that the
  // successful case has an archive to keep.
  const auto delivers = [this](const std::string&) { deliver("archive"); };
  // An empty message list means a silent success. Extra text after "LOGIN OK" or "OK" is accepted,
  // but lower case, "LOGIN" alone, or "LOGIN" followed by " OK" in a later send all fail the
  // login.
  const Case cases[] = {
      {"accepted, with more text after both answers",
       {PeerStep::send("LOGIN OK, welcome"), PeerStep::send("OK then", delivers)}, {}},
      {"LOGIN alone", {PeerStep::send("LOGIN")}, {login_fail}},
      {"closed instead of an answer", {PeerStep::close()}, {login_connect}},
      {"reset instead of an answer", {PeerStep::reset()}, {login_connect}},
      {"silent camera", {PeerStep::silent()}, {login_connect}},
      {"lower case", {PeerStep::send("login ok")}, {login_fail}},
      {"zero bytes", {PeerStep::send(std::string(40, '\0'))}, {login_fail}},
      {"far too much", {PeerStep::send(std::string(100000, 'A'))}, {login_fail}},
      {"LOGIN OK in pieces", {PeerStep::send("LOGIN"), PeerStep::follow(" OK")}, {login_fail}},
      {"refused export", {PeerStep::send("LOGIN OK"), PeerStep::send("NO")}, {export_fail}},
      {"a single O", {PeerStep::send("LOGIN OK"), PeerStep::send("O")}, {export_fail}},
      {"closed after the command", {PeerStep::send("LOGIN OK"), PeerStep::close()}, {export_fail}},
      {"reset after the command", {PeerStep::send("LOGIN OK"), PeerStep::reset()}, {export_fail}},
      {"silent after the command", {PeerStep::send("LOGIN OK"), PeerStep::silent()}, {export_fail}},
      {"huge answer to the command", {PeerStep::send("LOGIN OK"), PeerStep::send(std::string(200000, 'K'))},
       {export_fail}},
  };
  // Each case gets a fresh peer that counts its own connections; messages are compared only from
  // the count taken before the case, because the frontend keeps them all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = frontend.messages().size();
    test::ScriptedPeer peer(c.script);
    use(peer);
    const auto started = std::chrono::steady_clock::now();
    // The 2 s bound shows that each failure ends through its 300 ms reply limit or the peer
    // closing, not a hang.
    EXPECT_EQ(copy_command(*state, login()), CommandOutcome::Ran);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    auto all = texts();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), c.messages);
    // Both request flags back at zero show that the worker finished the session and cleared its
    // requests.
    EXPECT_EQ(state->export_request.load(), 0);
    EXPECT_EQ(state->import_request.load(), 0);
    EXPECT_EQ(peer.connections(), 1);
    std::vector<std::string> follows;
    for (const auto& step : c.script)
      if (step.kind == PeerStep::Kind::Follow) follows.push_back(step.bytes);
    // the peer is done once the client is gone: every piece of its script has gone out
    if (!follows.empty()) {
      // Polls for up to 200 × 10 ms = 2 s for the peer to report the follow-up pieces it sent.
      for (int wait = 0; wait < 200 && peer.followed().size() < follows.size(); ++wait) std::this_thread::sleep_for(10ms);
      EXPECT_EQ(peer.followed(), follows);
    }
  }
}

TEST_F(ConfigSession, WireBytesOfLoginAndBothCommands) {
  test::ScriptedPeer peer({PeerStep::send("LOGIN OK"), PeerStep::send("OK"), PeerStep::send("OK")});
  // run_session is called directly, without the worker or any command, against the peer's port
  // with a 1000 ms connect limit.
  const auto result = run_session("127.0.0.1", peer.port(), 1000, {true, true, "admin", "s3cret"}, {300, 300, 1},
                                  nullptr);
  EXPECT_EQ(result, SessionOutcome::Succeeded);
  // The login goes out as its base64 text, then INCONF and then OUTCONF, each with a trailing NUL
  // that the length-taking string constructor keeps.
  EXPECT_EQ(peer.received(), (std::vector<std::string>{"YWRtaW46czNjcmV0", std::string("INCONF\0", 7),
                                                      std::string("OUTCONF\0", 8)}));
}

TEST_F(ConfigSession, RefusedImportSendsNoExportCommand) {
  test::ScriptedPeer peer({PeerStep::send("LOGIN OK"), PeerStep::send("ERR")});
  // Any reply other than OK to INCONF ends the session at once as ImportRefused.
  EXPECT_EQ(run_session("127.0.0.1", peer.port(), 1000, {true, true, "a", "b"}, {300, 300, 1}, nullptr),
            SessionOutcome::ImportRefused);
  // Only the login and INCONF arrived, so OUTCONF is never sent after a refused import.
  EXPECT_EQ(peer.received(), (std::vector<std::string>{"YTpi", std::string("INCONF\0", 7)}));
  EXPECT_EQ(session_message(SessionOutcome::ImportRefused)->text, "Import failed!!");
  EXPECT_EQ(session_message(SessionOutcome::ImportRefused)->caption, "Import");
}

TEST_F(ConfigSession, OverlongLoginSendsNothingAndSaysLoginFail) {
  test::ScriptedPeer peer({PeerStep::send("LOGIN OK"), PeerStep::send("OK")});
  use(peer);
  // 60 + 40 + 1 = 101 bytes is past the 93-byte limit, so encode_login returns nothing and no byte
  // reaches the peer.
  copy_command(*state, login(std::string(60, 'i'), std::string(40, 'p')));
  EXPECT_EQ(texts(), std::vector<std::string>{"Login: Login fail!!"});
  EXPECT_TRUE(peer.received().empty());
}

TEST_F(ConfigSession, NoMarkOrNoServiceEndsQuietlyWithTheFlagsDown) {
  std::vector<std::string> lines;
  std::mutex lock;
  // Diagnostics may be written from the worker thread, so the capturing sink appends under its own
  // mutex; the previous sink is kept so it can be restored.
  const auto previous = Diagnostics::set_sink([&](std::string_view line) {
    std::lock_guard guard(lock);
    lines.emplace_back(line);
  });
  {
    std::lock_guard guard(state->device_table_lock);
    state->device_list.clear_mark();
  }
  // With no marked row the command still reports Ran; the session ends as NoMark without any
  // message.
  EXPECT_EQ(copy_command(*state, login()), CommandOutcome::Ran);
  EXPECT_EQ(outcome(), SessionOutcome::NoMark);
  mark(0);
  state->config_session_port = 1;  // nothing listens there
  // A failed connect is reported only through Diagnostics; the frontend stays empty, as checked
  // below.
  EXPECT_EQ(apply_command(*state, login()), CommandOutcome::Ran);
  EXPECT_EQ(outcome(), SessionOutcome::ConnectFailed);
  // The sink is restored before the checks so that later diagnostics don't touch lines.
  Diagnostics::set_sink(previous);
  EXPECT_TRUE(frontend.messages().empty());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Failed to connect.\n"), lines.end());
  EXPECT_EQ(state->import_request.load() + state->export_request.load(), 0);
}

TEST_F(ConfigSession, CancelledLoginStartsNoSession) {
  test::ScriptedPeer peer({PeerStep::send("LOGIN OK")});
  use(peer);
  // A dialog that returns no login, as when the user cancels.
  const LoginDialog cancel = [] { return std::optional<Login>(); };
  EXPECT_EQ(copy_command(*state, cancel), CommandOutcome::Cancelled);
  EXPECT_EQ(apply_command(*state, cancel), CommandOutcome::Cancelled);
  // Gives a wrongly started session time to reach the peer before its connection count is read.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(peer.connections(), 0);
  EXPECT_EQ(state->import_request.load() + state->export_request.load(), 0);
}

TEST_F(ConfigSession, SharedAddressRefusesEveryCommandWithItsText) {
  add("127.0.0.1", 3);
  {
    std::lock_guard guard(state->device_table_lock);
    state->device_list.sort_by_column(0);  // 3, 2, 1; the mark stays on camera 1
  }
  EXPECT_TRUE(marked_address_is_shared(*state));
  bool dialog = false;
  // Records whether a file dialog opened; the shared-address check must come before it.
  const FileDialog file = [&](const std::filesystem::path&) {
    dialog = true;
    return std::optional<std::filesystem::path>();
  };
  EXPECT_EQ(copy_command(*state, login()), CommandOutcome::SharedAddress);
  EXPECT_EQ(apply_command(*state, login()), CommandOutcome::SharedAddress);
  EXPECT_EQ(export_command(*state, file, login(), now()), CommandOutcome::SharedAddress);
  EXPECT_EQ(import_command(*state, file, login()), CommandOutcome::SharedAddress);
  EXPECT_FALSE(dialog);
  // Import's refusal has its own wording; the other three commands share one text.
  EXPECT_EQ(texts(), (std::vector<std::string>{"IP: Have same IP address in the list!!", "IP: Have same IP address in the list!!",
                                               "IP: Have same IP address in the list!!",
                                               "IP: Have an identical IP address in the list!!"}));
  for (const auto& message : frontend.messages()) EXPECT_EQ(message.icon, app::MessageIcon::Error);
  mark(1);  // camera 2 shares nothing
  EXPECT_FALSE(marked_address_is_shared(*state));
}

TEST_F(ConfigSession, ExportPlacesTheArchiveAndRefreshesTheImportArchive) {
  const auto camera_delivers = [this](const std::string&) { deliver("camera A config"); };
  test::ScriptedPeer peer({PeerStep::send("LOGIN OK"), PeerStep::send("OK", camera_delivers)});
  use(peer);
  const auto target = documents.path() / "saved.tar.gz";
  std::filesystem::path proposed;
  // Captures the path the export dialog proposes, then saves to a fixed target in the documents
  // folder.
  const FileDialog file = [&](const std::filesystem::path& initial) {
    proposed = initial;
    return std::optional<std::filesystem::path>(target);
  };
  EXPECT_EQ(export_command(*state, file, login(), now()), CommandOutcome::Ran);
  // the user's documents, not the program directory that the TFTP server serves
  EXPECT_EQ(proposed.parent_path(), documents.path());
  // The delivered archive ends up both in the chosen file and in the import archive, and the
  // served export archive is removed.
  EXPECT_EQ(test::read_file(target), "camera A config");
  EXPECT_EQ(test::read_file(dir.path() / kImportArchive), "camera A config");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / kExportArchive));
  EXPECT_TRUE(frontend.messages().empty());
}

TEST_F(ConfigSession, ExportOntoAnExistingFileKeepsItAndSaysWhereTheArchiveStayed) {
  const auto camera_delivers = [this](const std::string&) { deliver("new"); };
  test::ScriptedPeer peer({PeerStep::send("LOGIN OK"), PeerStep::send("OK", camera_delivers)});
  use(peer);
  const auto target = documents.path() / "taken.gz";
  // An existing destination is never overwritten.
  write_file(target, "precious");
  EXPECT_EQ(export_command(*state, choose(target), login(), now()), CommandOutcome::Ran);
  EXPECT_EQ(test::read_file(target), "precious");
  // The delivered archive stays in the program directory under its export name and still replaces
  // the import archive; only the save to the chosen file is skipped.
  EXPECT_EQ(test::read_file(dir.path() / kExportArchive), "new");
  EXPECT_EQ(test::read_file(dir.path() / kImportArchive), "new");
  ASSERT_EQ(frontend.messages().size(), 1u);
  EXPECT_EQ(frontend.messages()[0].caption, "Export");
  // The single message names the full path of the archive that was kept.
  EXPECT_NE(frontend.messages()[0].text.find((dir.path() / kExportArchive).string()), std::string::npos);
}

TEST_F(ConfigSession, ImportSendsExactlyTheChosenFile) {
  std::string fetched;
  // Runs as the camera answers INCONF, so it reads the import archive the camera would fetch
  // during the session.
  const auto camera_fetches = [&](const std::string&) { fetched = test::read_file(dir.path() / kImportArchive); };
  test::ScriptedPeer peer({PeerStep::send("LOGIN OK"), PeerStep::send("OK", camera_fetches)});
  use(peer);
  // An older import archive is already present and must be replaced by the chosen file.
  write_file(dir.path() / kImportArchive, "older archive");
  const auto chosen = dir.path() / "site.gz";
  // The ten chosen bytes include a NUL, so a copy that stopped at it would show up as a mismatch.
  write_file(chosen, std::string("gz\0\x8b bytes", 10));
  EXPECT_EQ(import_command(*state, choose(chosen), login()), CommandOutcome::Ran);
  EXPECT_EQ(fetched, std::string("gz\0\x8b bytes", 10));
  // The wait dialog is shown once and told the chosen file's name.
  EXPECT_EQ(frontend.import_file_names(), std::vector<std::string>{"site.gz"});
  EXPECT_EQ(frontend.wait_dialogs(), 1);
  EXPECT_EQ(peer.received().at(1), std::string("INCONF\0", 7));
}

TEST_F(ConfigSession, ImportOfAFileThatCantBeCopiedTellsAndSendsNothing) {
  test::ScriptedPeer peer({PeerStep::send("LOGIN OK"), PeerStep::send("OK")});
  use(peer);
  write_file(dir.path() / kImportArchive, "older archive");
  bool asked = false;
  const LoginDialog login_dialog = [&] {
    asked = true;
    return std::optional<Login>(Login{"admin", "vireo"});
  };
  // The chosen file doesn't exist, so copying it into the import archive fails before the login
  // dialog would be shown.
  EXPECT_EQ(import_command(*state, choose(dir.path() / "missing.gz"), login_dialog), CommandOutcome::ArchiveNotCopied);
  EXPECT_FALSE(asked);
  // Gives time for a connection that must not happen before the count is read.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(peer.connections(), 0);
  ASSERT_EQ(frontend.messages().size(), 1u);
  EXPECT_EQ(frontend.messages()[0].caption, "Import");
  EXPECT_EQ(state->import_request.load(), 0);
}

// Archives hold a camera's credentials: whatever the umask and the mode of the file they came
// from, the ones the program writes are the user's alone.
TEST_F(ConfigSession, ArchivesTheProgramWritesAreTheUsersAlone) {
  // With umask 0, the modes checked below can't come from the umask; the old mask is restored at
  // the end.
  const mode_t old_umask = ::umask(0);
  const auto mode_of = [](const std::filesystem::path& file) {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
    // Keeps the permission, set-id and sticky bits for the comparison.
    return status.st_mode & 07777;
  };
  // the camera's delivery as a server with a wide umask would leave it
  const auto delivers = [this](const std::string&) {
    deliver("camera A config");
    ::chmod((dir.path() / kExportArchive).c_str(), 0666);
  };
  {
    // Export: the saved file and the import archive are both 0600, though the delivered file was
    // made 0666.
    test::ScriptedPeer peer({PeerStep::send("LOGIN OK"), PeerStep::send("OK", delivers)});
    use(peer);
    const auto target = documents.path() / "saved.tar.gz";
    EXPECT_EQ(export_command(*state, choose(target), login(), now()), CommandOutcome::Ran);
    EXPECT_EQ(outcome(), SessionOutcome::Succeeded);
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(dir.path() / kImportArchive), 0600u);
  }
  {
    test::ScriptedPeer peer({PeerStep::send("LOGIN OK"), PeerStep::send("OK", delivers)});
    use(peer);
    // Copy: the import archive is removed first, so it is created anew rather than kept with an
    // earlier mode.
    std::filesystem::remove(dir.path() / kImportArchive);
    EXPECT_EQ(copy_command(*state, login()), CommandOutcome::Ran);
    EXPECT_EQ(mode_of(dir.path() / kImportArchive), 0600u);
  }
  {
    test::ScriptedPeer peer({PeerStep::send("LOGIN OK"), PeerStep::send("OK")});
    use(peer);
    // Import: the copy in the program directory is 0600 while the user's 0644 original keeps its
    // mode.
    const auto chosen = documents.path() / "site.gz";
    write_file(chosen, "an archive of the user's");
    ::chmod(chosen.c_str(), 0644);
    EXPECT_EQ(import_command(*state, choose(chosen), login()), CommandOutcome::Ran);
    EXPECT_EQ(mode_of(dir.path() / kImportArchive), 0600u);
    EXPECT_EQ(mode_of(chosen), 0644u);  // the user's own file keeps its mode
  }
  ::umask(old_umask);
  EXPECT_TRUE(frontend.messages().empty());
}

TEST_F(ConfigSession, CopyOnOneCameraThenApplyOnAnother) {
  std::string fetched;
  const auto delivers = [this](const std::string&) { deliver("A's config"); };
  const auto fetches = [&](const std::string&) { fetched = test::read_file(dir.path() / kImportArchive); };
  {
    // Camera A answers the export command and delivers its archive.
    test::ScriptedPeer camera_a({PeerStep::send("LOGIN OK"), PeerStep::send("OK", delivers)});
    use(camera_a);
    EXPECT_EQ(copy_command(*state, login()), CommandOutcome::Ran);
  }
  // no destination: copied to the import archive, the fetched one is not kept as well
  EXPECT_FALSE(std::filesystem::exists(dir.path() / kExportArchive));
  EXPECT_EQ(test::read_file(dir.path() / kImportArchive), "A's config");
  mark(1);
  test::ScriptedPeer camera_b({PeerStep::send("LOGIN OK"), PeerStep::send("OK", fetches)}, "127.0.0.2");
  use(camera_b);
  EXPECT_EQ(apply_command(*state, login()), CommandOutcome::Ran);
  // During its INCONF, camera B fetches the archive copied from camera A.
  EXPECT_EQ(fetched, "A's config");
  // Apply leaves the import source path pointing at the import archive in the program directory.
  EXPECT_EQ(state->import_source_path.str(), (dir.path() / kImportArchive).string());
  EXPECT_TRUE(frontend.messages().empty());
}

// After "Stop" in the wait dialog (or its give-up) the session goes on: a second request would be
// lost while its dialog closed as if it worked, and would rewrite the running session's files.
TEST_F(ConfigSession, CommandsAreRefusedWhileTheLastSessionStillRuns) {
  // Three polls of 10 ms make the wait dialog give up after about 30 ms, while the silent camera
  // keeps the session in its 3 s login wait.
  state->timing.settings_confirm_polls = 3;  // the wait dialog gives up at once
  state->timing.config_login_reply_limit_ms = 3000;
  test::ScriptedPeer peer({PeerStep::silent()});
  use(peer);
  EXPECT_EQ(copy_command(*state, login()), CommandOutcome::Ran);
  // A non-zero export request means the worker is still inside the session.
  ASSERT_NE(state->export_request.load(), 0) << "the session ended before the test could try";
  write_file(dir.path() / kImportArchive, "the archive in use");
  write_file(dir.path() / "other.gz", "another archive");
  int dialogs = 0;
  const FileDialog file = [&](const std::filesystem::path&) {
    ++dialogs;
    return std::optional<std::filesystem::path>(dir.path() / "other.gz");
  };
  const LoginDialog counted_login = [&] {
    ++dialogs;
    return std::optional<Login>(Login{"other", "login"});
  };
  // Each command is tried while that session runs, with dialogs that would pick a different file
  // and login.
  const std::pair<const char*, std::function<CommandOutcome()>> commands[] = {
      {"Copy", [&] { return copy_command(*state, counted_login); }},
      {"Apply", [&] { return apply_command(*state, counted_login); }},
      {"Import", [&] { return import_command(*state, file, counted_login); }},
      {"Export", [&] { return export_command(*state, file, counted_login, now()); }},
  };
  std::vector<std::string> expected;
  for (const auto& [caption, run] : commands) {
    SCOPED_TRACE(caption);
    // Each is refused before any dialog, with kStillRunningText under its own caption.
    EXPECT_EQ(run(), CommandOutcome::StillRunning);
    expected.push_back(std::string(caption) + ": " + kStillRunningText);
  }
  EXPECT_EQ(texts(), expected);
  for (const auto& message : frontend.messages()) EXPECT_EQ(message.icon, app::MessageIcon::Error);
  EXPECT_EQ(dialogs, 0);
  // The running session's archive, export destination and login are all left as they were.
  EXPECT_EQ(test::read_file(dir.path() / kImportArchive), "the archive in use");
  EXPECT_EQ(state->export_destination_path.str(), "");
  EXPECT_EQ(state->login_id.view(), "admin");
  EXPECT_TRUE(frontend.import_file_names().empty());
  // once the session has ended, the commands run again
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Waits up to 10 s for the session to end through its 3 s login limit.
  while (state->export_request.load() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(state->export_request.load(), 0);
  // A cancelled login now yields Cancelled rather than StillRunning, so commands get past the
  // running-session check again.
  EXPECT_EQ(apply_command(*state, [] { return std::optional<Login>(); }), CommandOutcome::Cancelled);
}

// A camera may still be fetching "tmp_import_gz" from a session that was given up on: a new archive
// takes the name, and the open file stays as it was.
TEST_F(ConfigSession, NewImportArchiveLeavesAnOpenOneWhole) {
  const auto delivers = [this](const std::string&) { deliver("fetched by copy"); };
  write_file(dir.path() / "chosen.gz", "chosen for import");
  struct Case {
    const char* name;
    std::function<CommandOutcome()> run;
    const char* now_there;
  };
  // Import puts the chosen file under the archive name and Copy puts the delivered one there; both
  // must leave an open reader of the old file undisturbed.
  const Case cases[] = {
      {"Import", [&] { return import_command(*state, choose(dir.path() / "chosen.gz"), login()); }, "chosen for import"},
      {"Copy", [&] { return copy_command(*state, login()); }, "fetched by copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedPeer peer({PeerStep::send("LOGIN OK"), PeerStep::send("OK", delivers)});
    use(peer);
    // After the first 512-byte block, 4488 of these 5000 bytes are still unread when the command
    // runs.
    const std::string old_archive(5000, 'o');
    write_file(dir.path() / kImportArchive, old_archive);
    // read as the TFTP server reads, unbuffered, one block at a time
    net::Socket in_flight(::open((dir.path() / kImportArchive).c_str(), O_RDONLY | O_CLOEXEC));
    std::string got(512, '\0');
    ASSERT_EQ(::read(in_flight.fd(), got.data(), got.size()), 512);
    EXPECT_EQ(c.run(), CommandOutcome::Ran);
    EXPECT_EQ(outcome(), SessionOutcome::Succeeded);
    EXPECT_EQ(test::read_file(dir.path() / kImportArchive), c.now_there);
    char block[512];
    // The rest is read through the same descriptor and must still be the old content, which
    // rewriting or truncating that file in place would change.
    for (ssize_t n; (n = ::read(in_flight.fd(), block, sizeof block)) > 0;) got.append(block, static_cast<std::size_t>(n));
    EXPECT_TRUE(got == old_archive) << "the open file now reads " << got.size() << " bytes, " << got.substr(512, 20) << "...";
    // no temporary file is left beside the archives
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
}

// "OK" proves nothing by itself: an archive left by an earlier Copy must not pass for the camera's,
// and an archive that could not be kept is reported.
TEST_F(ConfigSession, ExportedArchiveThatDidNotArriveOrWasNotKeptIsAFailure) {
  const auto target = documents.path() / "saved.tar.gz";
  // Every case must end as ArchiveFailed: nothing delivered, a delivery that can't replace the
  // import archive, or an export-named file that no transfer of the session completed.
  struct Case {
    const char* name;
    bool export_to_file;
    bool camera_delivers;
    bool import_archive_blocked;  // "tmp_import_gz" can't be replaced
    // a file of the name that no transfer of the session completed: another host's, or cut short
    bool left_unfinished = false;
  };
  const Case cases[] = {
      {"Copy, nothing delivered", false, false, false},
      {"Export, nothing delivered", true, false, false},
      {"Copy, the import archive can't be replaced", false, true, true},
      {"Copy, a file there that no transfer completed", false, false, false, true},
      {"Export, a file there that no transfer completed", true, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a stale export archive, plus either a kept import archive or, when
    // blocked, a non-empty folder under that name that a file can't replace.
    std::filesystem::remove_all(dir.path() / kImportArchive);
    std::filesystem::remove(target);
    write_file(dir.path() / kExportArchive, "stale, from an earlier copy");
    if (c.import_archive_blocked) {
      std::filesystem::create_directory(dir.path() / kImportArchive);
      write_file(dir.path() / kImportArchive / "inside", "x");
    } else {
      write_file(dir.path() / kImportArchive, "kept");
    }
    bool stale_at_command = true;
    // At the camera's answer to the command, records whether the stale export archive is still
    // there; the session must already have removed it.
    const auto camera = [&](const std::string&) {
      stale_at_command = std::filesystem::exists(dir.path() / kExportArchive);
      if (c.camera_delivers) deliver("delivered");
      if (c.left_unfinished) write_file(dir.path() / kExportArchive, "half of somebody's archive");
    };
    test::ScriptedPeer peer({PeerStep::send("LOGIN OK"), PeerStep::send("OK", camera)});
    use(peer);
    const auto before = frontend.messages().size();
    const CommandOutcome ran =
        c.export_to_file ? export_command(*state, choose(target), login(), now()) : copy_command(*state, login());
    EXPECT_EQ(ran, CommandOutcome::Ran);
    // The stale file was gone before the command, so it could not be taken for the camera's
    // archive.
    EXPECT_FALSE(stale_at_command);
    EXPECT_EQ(outcome(), SessionOutcome::ArchiveFailed);
    const auto messages = frontend.messages();
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_EQ(messages.back().caption, "Export");
    EXPECT_EQ(messages.back().icon, app::MessageIcon::Error);
    // The earlier import archive survives every failure that didn't block it.
    if (!c.import_archive_blocked) EXPECT_EQ(test::read_file(dir.path() / kImportArchive), "kept");
    EXPECT_FALSE(std::filesystem::exists(target));
    // A file written without admission and completion is removed, not kept.
    if (c.left_unfinished) EXPECT_FALSE(std::filesystem::exists(dir.path() / kExportArchive));
  }
}

// With the cameras' TFTP port not the program's own (another program holds it, or the server could
// not start), the camera would deliver its archive to, or fetch one from, whoever holds it: no
// command gets as far as the login, and a session asked for all the same does not connect.
TEST_F(ConfigSession, NoSessionWhileTheProgramDoesNotHoldTheCamerasTftpPort) {
  write_file(dir.path() / kImportArchive, "the archive");
  const auto chosen = dir.path() / "chosen.gz";
  write_file(chosen, "chosen");
  struct Held {
    const char* what;
    std::vector<app::HeldPort> ports;
  };
  const std::uint16_t port = state->camera_tftp_port;
  // in_addr{} stands for every address, as in the fixture; none of these arrangements holds the
  // camera port on 127.0.0.1.
  const Held helds[] = {
      {"nothing held", {}},
      {"another address", {{*net::parse_ipv4("127.0.0.3"), port}}},
      {"another port", {{in_addr{}, static_cast<std::uint16_t>(port + 1)}}},
  };
  struct Command {
    const char* caption;
    std::function<CommandOutcome(const LoginDialog&)> run;
  };
  const Command commands[] = {
      {"Copy", [&](const LoginDialog& l) { return copy_command(*state, l); }},
      {"Apply", [&](const LoginDialog& l) { return apply_command(*state, l); }},
      {"Import", [&](const LoginDialog& l) { return import_command(*state, choose(chosen), l); }},
      {"Export", [&](const LoginDialog& l) { return export_command(*state, choose(dir.path() / "out.gz"), l, now()); }},
  };
  for (const Held& held : helds) {
    state->archive_access.set_held_ports(held.ports);
    for (const Command& command : commands) {
      SCOPED_TRACE(std::string(held.what) + ", " + command.caption);
      test::ScriptedPeer peer({PeerStep::send("LOGIN OK"), PeerStep::send("OK")});
      use(peer);
      int logins = 0;
      const LoginDialog counted = [&] {
        ++logins;
        return std::optional<Login>(Login{Secret("admin"), Secret("vireo")});
      };
      const auto before = frontend.messages().size();
      // Each command stops before the login dialog, sets no request and sends nothing, and reports
      // an error under its caption that starts with the address and port it needed.
      EXPECT_EQ(command.run(counted), CommandOutcome::TftpNotListening);
      EXPECT_EQ(logins, 0);
      ASSERT_EQ(frontend.messages().size(), before + 1);
      EXPECT_EQ(frontend.messages().back().caption, command.caption);
      EXPECT_EQ(frontend.messages().back().icon, app::MessageIcon::Error);
      EXPECT_TRUE(frontend.messages().back().text.starts_with("The TFTP server is not listening on 127.0.0.1:" +
                                                              std::to_string(port) + ", "))
          << frontend.messages().back().text;
      EXPECT_EQ(state->export_request.load() + state->import_request.load(), 0);
      EXPECT_TRUE(peer.received().empty());
    }
  }
  // the port lost after the command: the worker opens no connection either
  test::ScriptedPeer peer({PeerStep::send("LOGIN OK"), PeerStep::send("OK")});
  use(peer);
  // Setting the request directly skips the command's own check, so this exercises the worker's
  // check; the held ports are still the last arrangement, port + 1.
  state->export_request.store(1);
  while (state->export_request.load() != 0) std::this_thread::sleep_for(2ms);
  // The worker ends the session as TftpNotListening without connecting.
  EXPECT_EQ(outcome(), SessionOutcome::TftpNotListening);
  EXPECT_TRUE(peer.received().empty());
  EXPECT_EQ(peer.connections(), 0);
  state->archive_access.set_held_ports({{*net::parse_ipv4("127.0.0.1"), port}});
  EXPECT_EQ(copy_command(*state, login()), CommandOutcome::Ran);
  EXPECT_EQ(peer.connections(), 1);
}

TEST_F(ConfigSession, StopEndsASessionWithASilentCameraAtOnce) {
  // Both timing objects get a 60 s login limit, so only the stop can end the login wait within the
  // 500 ms checked below.
  timing.config_login_reply_limit_ms = 60000;
  state->timing.config_login_reply_limit_ms = 60000;
  test::ScriptedPeer peer({PeerStep::silent()});
  use(peer);
  // The request is set directly, and the loop waits for the login to arrive so that the worker is
  // inside the session when it is stopped.
  state->export_request.store(1);
  while (peer.received().empty()) std::this_thread::sleep_for(2ms);
  state->receiver_stop.set();
  // The worker must finish within 500 ms, far short of the 60 s limit, and show no message.
  EXPECT_TRUE(worker.stop_wait(500ms));
  EXPECT_TRUE(frontend.messages().empty());
}

// A session that fails after the camera (or a host forging it) delivered keeps nothing of it: the
// archive is nobody's to apply or to leave in the served folder.
TEST_F(ConfigSession, FailedSessionRemovesWhatWasDelivered) {
  const auto delivers = [this](const std::string&) { deliver("a delivered archive"); };
  // A refusal and a lone "O" both come after the archive was delivered, and both count as
  // ExportRefused.
  const std::vector<PeerStep> scripts[] = {
      {PeerStep::send("LOGIN OK"), PeerStep::send("NO", delivers)},
      {PeerStep::send("LOGIN OK"), PeerStep::send("O", delivers)},
  };
  for (const auto& script : scripts) {
    write_file(dir.path() / kImportArchive, "kept");
    test::ScriptedPeer peer(script);
    use(peer);
    EXPECT_EQ(export_command(*state, choose(documents.path() / "saved.tar.gz"), login(), now()), CommandOutcome::Ran);
    EXPECT_EQ(outcome(), SessionOutcome::ExportRefused);
    // The delivered archive is deleted, nothing is saved, and the import archive keeps its earlier
    // content.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / kExportArchive));
    EXPECT_FALSE(std::filesystem::exists(documents.path() / "saved.tar.gz"));
    EXPECT_EQ(test::read_file(dir.path() / kImportArchive), "kept");
  }
}

// An export saved where the TFTP server serves files would be handed to any host: the program
// directory, a folder the server's settings serve, or a link that leads into one. Refused before
// anything is asked or sent.
TEST_F(ConfigSession, ExportIntoAServedFolderIsRefused) {
  test::TempDir served;
  // Both the program directory and another temporary folder are served; documents/link is a
  // symlink into the latter.
  state->archive_access.set_served_folders({dir.path(), served.path()});
  std::filesystem::create_directory(dir.path() / "sub");
  std::filesystem::create_directory_symlink(served.path(), documents.path() / "link");
  test::ScriptedPeer peer({PeerStep::send("LOGIN OK"), PeerStep::send("OK")});
  use(peer);
  struct Case {
    std::filesystem::path file;
    std::filesystem::path folder;  // the one the message names
  };
  // The cases cover a served folder, a subfolder, a path that climbs back with "..", and a link;
  // the message always names the canonical served folder, not the subfolder or link.
  const Case cases[] = {
      {dir.path() / "saved.tar.gz", dir.path()},
      {dir.path() / "sub" / "saved.tar.gz", dir.path()},
      {dir.path() / "sub" / ".." / "x.gz", dir.path()},
      {served.path() / "saved.tar.gz", served.path()},
      {documents.path() / "link" / "saved.tar.gz", served.path()},
  };
  int logins = 0;
  const LoginDialog counted = [&] {
    ++logins;
    return std::optional<Login>(Login{Secret("admin"), Secret("vireo")});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    const auto before = frontend.messages().size();
    // Each is refused as DestinationServed before the login, with the exact text and no file
    // created.
    EXPECT_EQ(export_command(*state, choose(c.file), counted, now()), CommandOutcome::DestinationServed);
    ASSERT_EQ(frontend.messages().size(), before + 1);
    const auto message = frontend.messages().back();
    EXPECT_EQ(message.caption, "Export");
    EXPECT_EQ(message.icon, app::MessageIcon::Error);
    EXPECT_EQ(message.text, "The configuration can't be saved as " + c.file.string() + ": " +
                                std::filesystem::canonical(c.folder).string() +
                                " is a folder the TFTP server serves, and any host on the network could fetch the "
                                "camera's configuration, its passwords included, from there. Choose a folder outside "
                                "it. Nothing was sent to the camera.");
    EXPECT_FALSE(std::filesystem::exists(c.file));
  }
  EXPECT_EQ(logins, 0);
  EXPECT_EQ(peer.connections(), 0);
  EXPECT_EQ(state->export_request.load(), 0);
  // beside them, as ever
  EXPECT_EQ(export_command(*state, choose(documents.path() / "saved.tar.gz"), counted, now()), CommandOutcome::Ran);
  // A destination outside the served folders runs, and asks for the login exactly once.
  EXPECT_EQ(logins, 1);
}

}  // namespace
}  // namespace brenvik::config
