// Export, Import, Copy and Apply end to end: MainState's session worker talks to the simulated
// cameras, which move their archives through the program's own TFTP server on a high port.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "session/lifecycle.h"
#include "camsim/config_archive.h"
#include "config/commands.h"
#include "config/session.h"
#include "support/lab.h"
#include "support/netns.h"
#include "support/simulator_events.h"
#include "support/lab_frontend.h"
#include "support/quiet.h"
#include "support/wait.h"
#include "tftp/server_thread.h"
#include "unit/tftp/tftp_client.h"

namespace brenvik::config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* kTftpPort = "6969";

void write_file(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A gzip archive of n bytes or a little more, its last TFTP block as short as the size makes it.
std::string archive_of_size(std::size_t size, char seed) {
  std::string archive = camsim::gzip(camsim::tar_one("camera.conf", std::string("from file ") + seed + "\n"));
  for (std::size_t i = 0; archive.size() < size; ++i) archive += static_cast<char>(seed + i * 7);
  return archive;
}

class ConfigLab : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto environment = test::LabEnvironment::from_environment();
    ASSERT_TRUE(environment) << "run inside scripts/lab";
    lab = *environment;
    fs::create_directories(data());
    fs::create_directories(elsewhere());
    fs::create_directories(documents());
    // the dialogs start in the user's documents folder: this test's own
    ::setenv("XDG_DOCUMENTS_DIR", documents().c_str(), 1);
    std::ofstream(dir.path() / "t.ini") << "[LISTEN-ON]\n" << lab.pc_address << ":" << kTftpPort << "\n";
    timing.first_search_timer_ms = 100;
    timing.wait_after_transfer_ms = 200;
  }
  void TearDown() override {
    if (state) frontend.call([&] { session::stop_sequence(*state); });
    ::unsetenv("XDG_DOCUMENTS_DIR");
  }

  fs::path data() const { return dir.path() / "data"; }
  fs::path elsewhere() const { return dir.path() / "elsewhere"; }
  fs::path store() const { return dir.path() / "store"; }
  fs::path documents() const { return dir.path() / "documents"; }

  void start(const std::string& cameras_json, int cameras, const std::string& adapter = app::kDefaultAdapter) {
    const auto file = dir.path() / "cameras.json";
    std::ofstream(file) << cameras_json;
    simulator = std::make_unique<test::CameraSimulator>(
        lab, std::vector<std::string>{"--cameras", file.string(), "--store", store().string(), "--tftp-port", kTftpPort,
                                      "--tftp-retransmit-ms", "200", "--tftp-retries", "3"});
    ASSERT_TRUE(simulator->ready()) << simulator->log_text();
    app::PathOverrides paths;
    paths.data_directory = data();
    paths.tftp_settings_file = dir.path() / "t.ini";
    paths.settings_file = dir.path() / "brenvik.conf";  // absent: the built-in defaults
    state = std::make_unique<session::MainState>(frontend, timing, paths);
    state->camera_tftp_port = static_cast<std::uint16_t>(std::stoi(kTftpPort));
    tftp::ServerThreadOptions options;
    options.log_sink = [this](std::string_view text) {
      std::lock_guard lock(tftp_log_lock);
      tftp_log.append(text);
    };
    state->worker_bodies.tftp_server = tftp::make_server_body(options);
    state->worker_bodies.config_session = run_session_worker;
    state->selected_adapter = adapter;
    frontend.attach(*state);
    frontend.call([&] { session::initialise(*state); });
    ASSERT_TRUE(test::wait_until([&] { return state->device_count.load() == cameras; }, 5s));
    ASSERT_TRUE(test::wait_until(
        [&] {
          std::lock_guard lock(tftp_log_lock);
          return tftp_log.find("Accepting requests") != std::string::npos;
        },
        5s))
        << tftp_log;
    ASSERT_EQ(state->program_directory, data());
  }

  int index_of(const std::string& ip, int nth = 0) {
    std::lock_guard lock(state->device_table_lock);
    for (int i = 0; i < state->device_count.load(); ++i)
      if (state->devices[static_cast<std::size_t>(i)].ip == ip && nth-- == 0) return i;
    return -1;
  }
  void mark(const std::string& ip, int nth = 0) {
    const int index = index_of(ip, nth);
    ASSERT_GE(index, 0) << ip;
    std::lock_guard lock(state->device_table_lock);
    state->device_list.set_marked_row(state->device_list.row_of_device(index));
  }
  SessionOutcome last_session() const { return static_cast<SessionOutcome>(state->config_session_outcome.load()); }

  std::vector<nlohmann::json> events(const std::string& event) const { return test::simulator_events(*simulator, event); }

  // The dialogs as the user answers them; each counts its calls.
  LoginDialog login_as(std::string id, std::string password) {
    return [this, id, password] {
      ++login_dialogs;
      return std::optional<Login>(Login{id, password});
    };
  }
  FileDialog choose(const fs::path& file) {
    return [this, file](const fs::path& initial) {
      ++file_dialogs;
      initial_names.push_back(initial);
      return std::optional<fs::path>(file);
    };
  }

  // A second host on the cameras' link, not a camera of the simulator: one request to the program's
  // TFTP server from its own address; a write that is accepted delivers payload as one block.
  std::optional<tftp::test::Bytes> second_host(const std::string& from, std::uint16_t opcode, const char* name,
                                               const std::string& payload = "the second host's archive") {
    std::optional<tftp::test::Bytes> reply;
    test::run_in_namespace(lab.cams_namespace, [&] {
      tftp::test::RawClient client(static_cast<std::uint16_t>(std::stoi(kTftpPort)), from.c_str(), lab.pc_address.c_str());
      client.send(tftp::test::request(opcode, name));
      reply = client.receive(3000);
      if (reply && opcode == tftp::kWrq && tftp::test::get16(*reply, 0) == tftp::kAck) {
        client.send(tftp::test::data(1, payload));
        client.receive(3000);
      }
    });
    return reply;
  }

  test::LabEnvironment lab;
  test::TempDir dir;
  app::Timing timing;
  test::LoopFrontend frontend;
  std::unique_ptr<test::CameraSimulator> simulator;
  std::unique_ptr<session::MainState> state;
  std::mutex tftp_log_lock;
  std::string tftp_log;
  int login_dialogs = 0;
  int file_dialogs = 0;
  std::vector<fs::path> initial_names;
};

const std::tm kNoon = [] {
  std::tm time{};
  time.tm_year = 2026 - 1900;
  time.tm_mon = 11;
  time.tm_mday = 14;
  time.tm_hour = 10;
  time.tm_min = 57;
  time.tm_sec = 9;
  return time;
}();

TEST_F(ConfigLab, ExportPutsTheArchiveAtTheChosenPathAndRefreshesTheImportArchive) {
  start(R"({"cameras": [{"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:e5", "host_name": "gate-east",
                         "login_id": "op", "login_password": "pw"}]})",
        1);
  write_file(data() / kImportArchive, "stale");
  mark("10.77.1.10");
  const fs::path target = elsewhere() / "gate-east.tar.gz";
  EXPECT_EQ(export_command(*state, choose(target), login_as("op", "pw"), kNoon), CommandOutcome::Ran);
  // read at once: "OK" comes only after the last block is on disk and the worker has placed it
  const std::string exported = test::read_file(target);
  EXPECT_EQ(last_session(), SessionOutcome::Succeeded);
  EXPECT_EQ(state->export_request.load(), 0);
  const auto content = camsim::gunzip(exported);
  ASSERT_TRUE(content) << exported.size() << " bytes, not a whole gzip";
  EXPECT_EQ(content->substr(0, 11), "camera.conf");
  EXPECT_NE(content->find("ip=10.77.1.10\n"), std::string::npos);
  EXPECT_NE(content->find("host_name=gate-east\n"), std::string::npos);
  EXPECT_TRUE(test::read_file(data() / kImportArchive) == exported);
  EXPECT_FALSE(fs::exists(data() / kExportArchive));  // moved, not copied
  const auto exports = events("config_export");
  ASSERT_EQ(exports.size(), 1u);
  EXPECT_EQ(exports[0]["ok"], true);
  EXPECT_EQ(exports[0]["bytes"], exported.size());
  EXPECT_EQ(initial_names, (std::vector<fs::path>{documents() / "2026_121410579.tar.gz"}));
  EXPECT_TRUE(frontend.messages().empty());
  EXPECT_EQ(simulator->log_text().find(encode_login("op", "pw")->view()), std::string::npos);  // never logged
}

TEST_F(ConfigLab, ExportOverAnExistingFileLeavesItAndKeepsTheArchiveInTheDirectory) {
  start(R"({"cameras": [{"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:e5"}]})", 1);
  mark("10.77.1.10");
  const fs::path target = elsewhere() / "taken.tar.gz";
  write_file(target, "somebody's file");
  EXPECT_EQ(export_command(*state, choose(target), login_as("admin", "vireo"), kNoon), CommandOutcome::Ran);
  EXPECT_EQ(last_session(), SessionOutcome::Succeeded);
  EXPECT_EQ(test::read_file(target), "somebody's file");
  const std::string kept = test::read_file(data() / kExportArchive);
  EXPECT_TRUE(camsim::gunzip(kept));
  EXPECT_TRUE(test::read_file(data() / kImportArchive) == kept);
  for (const auto& message : frontend.messages()) EXPECT_NE(message.icon, app::MessageIcon::Error) << message.text;
}

TEST_F(ConfigLab, ImportLeavesTheCameraHoldingExactlyTheChosenFile) {
  start(R"({"cameras": [{"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:e5"}]})", 1);
  mark("10.77.1.10");
  // block edges of the server's reads: one short block, exactly one block, a block and a byte, several
  const std::size_t sizes[] = {100, 512, 513, 3000};
  char seed = 'a';
  for (const auto size : sizes) {
    SCOPED_TRACE(size);
    const std::string chosen = archive_of_size(size, seed++);
    const fs::path file = elsewhere() / ("cfg-" + std::to_string(size) + ".gz");
    write_file(file, chosen);
    write_file(data() / kImportArchive, "stale");
    EXPECT_EQ(import_command(*state, choose(file), login_as("admin", "vireo")), CommandOutcome::Ran);
    EXPECT_EQ(last_session(), SessionOutcome::Succeeded);
    EXPECT_TRUE(test::read_file(store() / "02a1b2-c3d4e5" / "configuration.gz") == chosen);
    EXPECT_TRUE(test::read_file(data() / kImportArchive) == chosen);
    EXPECT_EQ(frontend.import_file_names().back(), file.filename().string());
    EXPECT_EQ(initial_names.back(), documents() / "*.gz");
  }
  // and the camera gives back exactly that file
  const fs::path back = elsewhere() / "back.tar.gz";
  EXPECT_EQ(export_command(*state, choose(back), login_as("admin", "vireo"), kNoon), CommandOutcome::Ran);
  EXPECT_TRUE(test::read_file(back) == archive_of_size(sizes[3], 'd'));
  const auto imports = events("config_import");
  ASSERT_EQ(imports.size(), std::size(sizes));
  for (std::size_t i = 0; i < imports.size(); ++i) EXPECT_EQ(imports[i]["gzip"], true);
  EXPECT_TRUE(frontend.messages().empty());
}

TEST_F(ConfigLab, CopyOnOneCameraThenApplyOnAnotherGivesTheSecondTheFirstsConfiguration) {
  start(R"({"cameras": [
    {"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:01", "host_name": "first", "dhcp": true},
    {"ip": "10.77.1.11", "mac": "02:a1:b2:c3:d4:02", "host_name": "second"}]})",
        2);
  mark("10.77.1.10");
  EXPECT_EQ(copy_command(*state, login_as("admin", "vireo")), CommandOutcome::Ran);
  EXPECT_EQ(last_session(), SessionOutcome::Succeeded);
  const std::string copied = test::read_file(data() / kImportArchive);
  const auto content = camsim::gunzip(copied);
  ASSERT_TRUE(content);
  EXPECT_NE(content->find("host_name=first\n"), std::string::npos);
  // copied, the fetched archive is not kept under its own name as well
  EXPECT_FALSE(fs::exists(data() / kExportArchive));

  mark("10.77.1.11");
  EXPECT_EQ(apply_command(*state, login_as("admin", "vireo")), CommandOutcome::Ran);
  EXPECT_EQ(last_session(), SessionOutcome::Succeeded);
  EXPECT_TRUE(test::read_file(store() / "02a1b2-c3d402" / "configuration.gz") == copied);
  EXPECT_FALSE(fs::exists(store() / "02a1b2-c3d401" / "configuration.gz"));
  EXPECT_EQ(file_dialogs, 0);
  EXPECT_EQ(login_dialogs, 2);
  EXPECT_TRUE(frontend.messages().empty());
}

// Export on one camera, then Apply on another; a Copy before it has left its archive behind.
TEST_F(ConfigLab, ExportThenApplyOverTheArchiveALastCopyLeft) {
  start(R"({"cameras": [
    {"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:01", "host_name": "first"},
    {"ip": "10.77.1.11", "mac": "02:a1:b2:c3:d4:02", "host_name": "second"}]})",
        2);
  mark("10.77.1.11");
  EXPECT_EQ(copy_command(*state, login_as("admin", "vireo")), CommandOutcome::Ran);
  const std::string second = test::read_file(data() / kImportArchive);
  ASSERT_TRUE(camsim::gunzip(second));

  mark("10.77.1.10");
  const fs::path target = elsewhere() / "first.tar.gz";
  EXPECT_EQ(export_command(*state, choose(target), login_as("admin", "vireo"), kNoon), CommandOutcome::Ran);
  EXPECT_EQ(last_session(), SessionOutcome::Succeeded);
  const std::string first = test::read_file(target);
  const auto content = camsim::gunzip(first);
  ASSERT_TRUE(content);
  EXPECT_NE(content->find("host_name=first\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(data() / kExportArchive));
  EXPECT_TRUE(test::read_file(data() / kImportArchive) == first);

  mark("10.77.1.11");
  EXPECT_EQ(apply_command(*state, login_as("admin", "vireo")), CommandOutcome::Ran);
  EXPECT_EQ(last_session(), SessionOutcome::Succeeded);
  EXPECT_TRUE(test::read_file(store() / "02a1b2-c3d402" / "configuration.gz") == first);
  EXPECT_TRUE(frontend.messages().empty());
}

// Every session failure, with the archives it must leave alone.
TEST_F(ConfigLab, EachSessionFailureShowsItsMessageAndTouchesNoArchive) {
  start(R"({"cameras": [
    {"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:10"},
    {"ip": "10.77.1.11", "mac": "02:a1:b2:c3:d4:11", "config_fault": "refuse_login"},
    {"ip": "10.77.1.12", "mac": "02:a1:b2:c3:d4:12", "config_fault": "login_alone"},
    {"ip": "10.77.1.13", "mac": "02:a1:b2:c3:d4:13", "config_fault": "close_at_login"},
    {"ip": "10.77.1.14", "mac": "02:a1:b2:c3:d4:14", "config_fault": "close_at_command"},
    {"ip": "10.77.1.15", "mac": "02:a1:b2:c3:d4:15", "config_fault": "no_ok"},
    {"ip": "10.77.1.16", "mac": "02:a1:b2:c3:d4:16", "closed_ports": [21]}]})",
        7);
  enum class Command { Copy, Apply, Export };
  struct Case {
    const char* camera;  // nullptr: no marked row
    Command command;
    const char* password;
    SessionOutcome outcome;
    const char* text;  // nullptr: no message
    const char* caption;
    const char* diagnostic;
  };
  const Case cases[] = {
      {nullptr, Command::Copy, "vireo", SessionOutcome::NoMark, nullptr, nullptr, nullptr},
      {"10.77.1.16", Command::Copy, "vireo", SessionOutcome::ConnectFailed, nullptr, nullptr, "Failed to connect.\n"},
      {"10.77.1.13", Command::Copy, "vireo", SessionOutcome::LoginClosed, "Login fail(connect)!!", "Login", nullptr},
      {"10.77.1.11", Command::Apply, "vireo", SessionOutcome::LoginRefused, "Login fail!!", "Login", nullptr},
      {"10.77.1.12", Command::Export, "vireo", SessionOutcome::LoginRefused, "Login fail!!", "Login", nullptr},
      {"10.77.1.10", Command::Copy, "wrong", SessionOutcome::LoginRefused, "Login fail!!", "Login", nullptr},
      {"10.77.1.15", Command::Apply, "vireo", SessionOutcome::ImportRefused, "Import failed!!", "Import", nullptr},
      {"10.77.1.14", Command::Apply, "vireo", SessionOutcome::ImportRefused, "Import failed!!", "Import", nullptr},
      {"10.77.1.15", Command::Export, "vireo", SessionOutcome::ExportRefused, "Export failed!!", "Export", nullptr},
      {"10.77.1.14", Command::Copy, "vireo", SessionOutcome::ExportRefused, "Export failed!!", "Export", nullptr},
  };
  const std::string kept = "the archive kept from before";
  const fs::path target = elsewhere() / "never.tar.gz";
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.camera ? row.camera : "no mark") + " " + std::to_string(static_cast<int>(row.command)));
    write_file(data() / kImportArchive, kept);
    fs::remove(data() / kExportArchive);
    if (row.camera) {
      mark(row.camera);
    } else {
      std::lock_guard lock(state->device_table_lock);
      state->device_list.clear_mark();
    }
    test::DiagnosticsCapture diagnostics;
    const auto before = frontend.messages().size();
    const auto login = login_as("admin", row.password);
    CommandOutcome outcome = CommandOutcome::Cancelled;
    switch (row.command) {
      case Command::Copy:
        outcome = copy_command(*state, login);
        break;
      case Command::Apply:
        outcome = apply_command(*state, login);
        break;
      case Command::Export:
        outcome = export_command(*state, choose(target), login, kNoon);
        break;
    }
    EXPECT_EQ(outcome, CommandOutcome::Ran);
    EXPECT_EQ(last_session(), row.outcome);
    EXPECT_EQ(state->import_request.load(), 0);
    EXPECT_EQ(state->export_request.load(), 0);
    const auto messages = frontend.messages();
    if (row.text) {
      ASSERT_EQ(messages.size(), before + 1);
      EXPECT_EQ(messages.back().text, row.text);
      EXPECT_EQ(messages.back().caption, row.caption);
      EXPECT_EQ(messages.back().icon, app::MessageIcon::Error);
      EXPECT_EQ(messages.back().buttons, app::MessageButtons::Ok);
      EXPECT_EQ(messages.back().owner, app::MessageOwner::MainWindow);
    } else {
      EXPECT_EQ(messages.size(), before);
    }
    if (row.diagnostic) EXPECT_EQ(diagnostics.count(row.diagnostic), 1);
    EXPECT_EQ(test::read_file(data() / kImportArchive), kept);
    EXPECT_FALSE(fs::exists(target));
  }
  // a failed login is followed by no command, a refused import by no OUTCONF
  std::vector<std::pair<int, std::string>> commands;
  for (const auto& command : events("config_command")) commands.emplace_back(command["camera"], command["command"]);
  EXPECT_EQ(commands, (std::vector<std::pair<int, std::string>>{{5, "INCONF"}, {4, "INCONF"}, {5, "OUTCONF"}, {4, "OUTCONF"}}));
}

TEST_F(ConfigLab, ApplyWithNoArchiveInTheDirectoryEndsWithTheCamerasAnswer) {
  start(R"({"cameras": [{"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:e5"}]})", 1);
  ASSERT_FALSE(fs::exists(data() / kImportArchive));
  mark("10.77.1.10");
  EXPECT_EQ(apply_command(*state, login_as("admin", "vireo")), CommandOutcome::Ran);
  EXPECT_EQ(last_session(), SessionOutcome::ImportRefused);
  ASSERT_EQ(frontend.messages().size(), 1u);
  EXPECT_EQ(frontend.messages()[0].text, "Import failed!!");
  const auto imports = events("config_import");
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(imports[0]["ok"], false);
}

TEST_F(ConfigLab, SharedAddressRefusesEveryCommandBeforeAnyDialog) {
  start(R"({"cameras": [
    {"ip": "10.77.1.20", "mac": "02:a1:b2:c3:d4:01"},
    {"ip": "10.77.1.21", "mac": "02:a1:b2:c3:d4:02"},
    {"ip": "10.77.1.20", "mac": "02:a1:b2:c3:d4:03"}]})",
        3);
  const fs::path file = elsewhere() / "some.gz";
  write_file(file, "x");
  struct Refusal {
    const char* name;
    std::function<CommandOutcome()> run;
    const char* text;
  };
  const std::vector<Refusal> refusals = {
      {"copy", [&] { return copy_command(*state, login_as("admin", "vireo")); }, "Have same IP address in the list!!"},
      {"apply", [&] { return apply_command(*state, login_as("admin", "vireo")); }, "Have same IP address in the list!!"},
      {"export", [&] { return export_command(*state, choose(file), login_as("admin", "vireo"), kNoon); },
       "Have same IP address in the list!!"},
      {"import", [&] { return import_command(*state, choose(file), login_as("admin", "vireo")); },
       "Have an identical IP address in the list!!"},
  };
  // either holder of the address, before and after a sort of the list
  for (const int nth : {0, 1}) {
    for (const bool sorted : {false, true}) {
      if (sorted) {
        std::lock_guard lock(state->device_table_lock);
        state->device_list.sort_by_column(1);
      }
      mark("10.77.1.20", nth);
      for (const auto& refusal : refusals) {
        SCOPED_TRACE(std::string(refusal.name) + " holder " + std::to_string(nth) + (sorted ? " sorted" : ""));
        const auto before = frontend.messages().size();
        EXPECT_EQ(refusal.run(), CommandOutcome::SharedAddress);
        const auto messages = frontend.messages();
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_EQ(messages.back().text, refusal.text);
        EXPECT_EQ(messages.back().caption, "IP");
        EXPECT_EQ(messages.back().icon, app::MessageIcon::Error);
      }
    }
  }
  EXPECT_EQ(login_dialogs, 0);
  EXPECT_EQ(file_dialogs, 0);
  EXPECT_FALSE(fs::exists(data() / kImportArchive));
  EXPECT_EQ(frontend.wait_dialogs(), 0);

  // the camera with an address of its own is served
  mark("10.77.1.21");
  EXPECT_EQ(copy_command(*state, login_as("admin", "vireo")), CommandOutcome::Ran);
  EXPECT_EQ(last_session(), SessionOutcome::Succeeded);
  const auto connections = events("config_connection");
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0]["camera"], 1);
}

// A Copy leaves no archive behind that a later delivery would have to overwrite: with overwriting
// refused in the settings file, every Copy and Export still succeeds.
TEST_F(ConfigLab, CopiesAndExportsFollowEachOtherWithOverwriteRefused) {
  std::ofstream(dir.path() / "t.ini", std::ios::trunc)
      << "[LISTEN-ON]\n" << lab.pc_address << ":" << kTftpPort << "\n[TFTP-OPTIONS]\nOverwrite=No\n";
  start(R"({"cameras": [{"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:01", "host_name": "first"}]})", 1);
  mark("10.77.1.10");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(copy_command(*state, login_as("admin", "vireo")), CommandOutcome::Ran);
    EXPECT_EQ(last_session(), SessionOutcome::Succeeded);
  }
  const fs::path target = elsewhere() / "first.tar.gz";
  EXPECT_EQ(export_command(*state, choose(target), login_as("admin", "vireo"), kNoon), CommandOutcome::Ran);
  EXPECT_EQ(last_session(), SessionOutcome::Succeeded);
  EXPECT_TRUE(camsim::gunzip(test::read_file(target)));
  EXPECT_TRUE(frontend.messages().empty());
}

// The archives are a camera's whole configuration, credentials included: the TFTP server moves them
// only for the camera of the running session, and for nobody between sessions.
TEST_F(ConfigLab, ArchivesGoOnlyToTheCameraOfTheRunningSession) {
  start(R"({"cameras": [
    {"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:01", "host_name": "first", "config_delay_ms": 700},
    {"ip": "10.77.1.11", "mac": "02:a1:b2:c3:d4:02", "host_name": "second"}]})",
        2);
  const std::string other_host = "10.77.1.99";  // on the cameras' link, no camera of the list
  const auto refused = [](const std::optional<tftp::test::Bytes>& reply) {
    return reply && tftp::test::get16(*reply, 0) == tftp::kError && tftp::test::get16(*reply, 2) == 2 &&
           tftp::test::error_text(*reply) == "Invalid Path or No Access";
  };
  // meanwhile runs while the session with the camera is up, in the camera's pause before its transfer
  const auto during = [&](const std::function<CommandOutcome()>& command, const std::function<void()>& meanwhile) {
    const auto commands_before = events("config_command").size();
    auto ran = std::async(std::launch::async, command);
    const bool session_up = test::wait_until([&] { return events("config_command").size() > commands_before; }, 10s);
    if (session_up) meanwhile();
    EXPECT_EQ(ran.get(), CommandOutcome::Ran);
    EXPECT_TRUE(session_up);
    EXPECT_EQ(last_session(), SessionOutcome::Succeeded);
  };

  // Apply to the first camera: the other host can neither read nor replace the chosen archive
  const std::string chosen = archive_of_size(3000, 'c');
  write_file(data() / kImportArchive, chosen);
  mark("10.77.1.10");
  during([&] { return apply_command(*state, login_as("admin", "vireo")); },
         [&] {
           EXPECT_TRUE(refused(second_host(other_host, tftp::kRrq, kImportArchive)));
           EXPECT_TRUE(refused(second_host(other_host, tftp::kWrq, kImportArchive)));
         });
  EXPECT_TRUE(test::read_file(store() / "02a1b2-c3d401" / "configuration.gz") == chosen);
  EXPECT_TRUE(test::read_file(data() / kImportArchive) == chosen);

  // Export of the first camera: the other host's delivery is refused, the file is the camera's
  const fs::path target = elsewhere() / "first.tar.gz";
  during([&] { return export_command(*state, choose(target), login_as("admin", "vireo"), kNoon); },
         [&] { EXPECT_TRUE(refused(second_host(other_host, tftp::kWrq, kExportArchive))); });
  EXPECT_TRUE(test::read_file(target) == chosen);  // what the camera now holds, and exports
  EXPECT_FALSE(fs::exists(data() / kExportArchive));

  // after the session nobody gets either archive, the session's camera included
  for (const std::string& host : {std::string("10.77.1.10"), other_host}) {
    for (const char* name : {kImportArchive, kExportArchive}) {
      SCOPED_TRACE(host + " " + name);
      EXPECT_TRUE(refused(second_host(host, tftp::kRrq, name)));
      EXPECT_TRUE(refused(second_host(host, tftp::kWrq, name)));
    }
  }
  EXPECT_TRUE(test::read_file(data() / kImportArchive) == chosen);
  EXPECT_FALSE(fs::exists(data() / kExportArchive));
  // other files keep the settings file's rules
  write_file(data() / "notes.txt", "for anybody");
  const auto notes = second_host(other_host, tftp::kRrq, "notes.txt");
  ASSERT_TRUE(notes);
  EXPECT_EQ(*notes, tftp::test::data(1, "for anybody"));

  // Copy from the first camera, Apply to the second: the second gets exactly the first's archive
  mark("10.77.1.10");
  EXPECT_EQ(copy_command(*state, login_as("admin", "vireo")), CommandOutcome::Ran);
  EXPECT_EQ(last_session(), SessionOutcome::Succeeded);
  const std::string copied = test::read_file(data() / kImportArchive);
  EXPECT_TRUE(copied == chosen);
  EXPECT_FALSE(fs::exists(data() / kExportArchive));
  mark("10.77.1.11");
  EXPECT_EQ(apply_command(*state, login_as("admin", "vireo")), CommandOutcome::Ran);
  EXPECT_EQ(last_session(), SessionOutcome::Succeeded);
  EXPECT_TRUE(test::read_file(store() / "02a1b2-c3d402" / "configuration.gz") == copied);
  EXPECT_TRUE(frontend.messages().empty());
}

// "[HOME]" naming another folder serves that folder, but the archives stay the program
// directory's and under its rule: during a session another host can neither read nor write either
// of them, and the camera gets exactly the chosen archive, and delivers its own where the program
// takes it from.
TEST_F(ConfigLab, WithHomeElsewhereTheArchivesStayThePrograms) {
  const fs::path served = dir.path() / "served";
  fs::create_directories(served);
  std::ofstream(dir.path() / "t.ini", std::ios::trunc)
      << "[LISTEN-ON]\n" << lab.pc_address << ":" << kTftpPort << "\n[HOME]\n" << served.string() << "\n";
  start(R"({"cameras": [{"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:e5", "login_id": "op", "login_password": "pw",
                         "config_delay_ms": 1500}]})",
        1);
  write_file(served / kImportArchive, "a planted archive");
  const std::string chosen = archive_of_size(3000, 'c');
  write_file(elsewhere() / "chosen.gz", chosen);
  mark("10.77.1.10");
  // another host's tries while the camera waits before its transfer
  const auto others_refused = [&] {
    for (const auto opcode : {tftp::kRrq, tftp::kWrq}) {
      for (const char* name : {kImportArchive, kExportArchive}) {
        SCOPED_TRACE(std::string(opcode == tftp::kRrq ? "reads " : "writes ") + name);
        const auto reply = second_host("10.77.1.20", opcode, name);
        ASSERT_TRUE(reply);
        EXPECT_EQ(tftp::test::get16(*reply, 0), tftp::kError);
        EXPECT_EQ(tftp::test::get16(*reply, 2), 2);
      }
    }
  };
  const auto session_open = [&] {
    return test::wait_until([&] { return state->archive_access.camera().has_value(); }, 5s);
  };
  auto imported = std::async(std::launch::async, [&] {
    return import_command(*state, choose(elsewhere() / "chosen.gz"), login_as("op", "pw"));
  });
  ASSERT_TRUE(session_open());
  others_refused();
  EXPECT_EQ(imported.get(), CommandOutcome::Ran);
  EXPECT_EQ(last_session(), SessionOutcome::Succeeded);
  EXPECT_TRUE(test::read_file(store() / "02a1b2-c3d4e5" / "configuration.gz") == chosen);

  const fs::path target = elsewhere() / "saved.tar.gz";
  auto exported = std::async(std::launch::async, [&] { return export_command(*state, choose(target), login_as("op", "pw"), kNoon); });
  ASSERT_TRUE(session_open());
  others_refused();
  EXPECT_EQ(exported.get(), CommandOutcome::Ran);
  EXPECT_EQ(last_session(), SessionOutcome::Succeeded);
  // the camera's archive is the one it imported
  EXPECT_TRUE(test::read_file(target) == chosen);
  EXPECT_EQ(test::read_file(served / kImportArchive), "a planted archive");
  EXPECT_FALSE(fs::exists(served / kExportArchive));
  EXPECT_TRUE(frontend.messages().empty());
}

// A host on the link that forges the camera's address can open a write of the export archive
// without seeing the replies, and then send nothing. That write holds the slot only until the
// camera's own request: the camera's export goes through whole, and the forged transfer ends
// without leaving a byte in the data folder.
TEST_F(ConfigLab, ForgedExportWriteWithoutDataLeavesTheCamerasExportWhole) {
  start(R"({"cameras": [{"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:e5", "config_delay_ms": 1500}]})", 1);
  mark("10.77.1.10");
  const fs::path target = elsewhere() / "saved.tar.gz";
  auto exported = std::async(std::launch::async, [&] { return export_command(*state, choose(target), login_as("admin", "vireo"), kNoon); });
  ASSERT_TRUE(test::wait_until([&] { return state->archive_access.camera().has_value(); }, 5s));
  std::unique_ptr<tftp::test::RawClient> forged;
  test::run_in_namespace(lab.cams_namespace, [&] {
    forged = std::make_unique<tftp::test::RawClient>(static_cast<std::uint16_t>(std::stoi(kTftpPort)), "10.77.1.10",
                                                     lab.pc_address.c_str());
  });
  forged->send(tftp::test::request(tftp::kWrq, kExportArchive));
  EXPECT_EQ(forged->receive(3000), tftp::test::ack(0));
  // the camera's own write comes next and delivers
  EXPECT_EQ(exported.get(), CommandOutcome::Ran);
  EXPECT_EQ(last_session(), SessionOutcome::Succeeded);
  EXPECT_TRUE(camsim::gunzip(test::read_file(target)));
  EXPECT_TRUE(frontend.messages().empty());
  // the forged write is over: its data is refused, and it left nothing
  forged->send(tftp::test::data(1, "a forged archive"));
  auto reply = forged->receive(3000);
  while (reply && *reply == tftp::test::ack(0)) reply = forged->receive(3000);  // retransmissions from before
  ASSERT_TRUE(reply);
  EXPECT_EQ(tftp::test::get16(*reply, 0), tftp::kError);
  EXPECT_EQ(tftp::test::get16(*reply, 2), 2);
  const auto in_data = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data())) names.push_back(entry.path().filename().string());
    return names;
  };
  EXPECT_TRUE(test::wait_until([&] { return in_data() == std::vector<std::string>{kImportArchive}; }, 3s))
      << in_data().size() << " files";
  const auto exports = events("config_export");
  ASSERT_EQ(exports.size(), 1u);
  EXPECT_EQ(exports[0]["ok"], true);
}

// An export saved into a folder the server serves (the data folder, or a [HOME] folder of the
// TFTP settings) could be fetched by any host: refused with the reason, before the camera is asked.
TEST_F(ConfigLab, ExportIntoAServedFolderIsRefusedBeforeTheCameraHearsOfIt) {
  const fs::path served = dir.path() / "served";
  fs::create_directories(served);
  std::ofstream(dir.path() / "t.ini", std::ios::trunc)
      << "[LISTEN-ON]\n" << lab.pc_address << ":" << kTftpPort << "\n[HOME]\nfiles=" << served.string() << "\n";
  start(R"({"cameras": [{"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:e5"}]})", 1);
  mark("10.77.1.10");
  for (const fs::path& target : {data() / "saved.tar.gz", served / "saved.tar.gz"}) {
    SCOPED_TRACE(target.string());
    const auto before = frontend.messages().size();
    EXPECT_EQ(export_command(*state, choose(target), login_as("admin", "vireo"), kNoon),
              CommandOutcome::DestinationServed);
    const auto messages = frontend.messages();
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_EQ(messages.back().caption, "Export");
    EXPECT_EQ(messages.back().text.find("The configuration can't be saved as " + target.string() + ": "), 0u)
        << messages.back().text;
    EXPECT_FALSE(fs::exists(target));
  }
  EXPECT_EQ(login_dialogs, 0);
  EXPECT_TRUE(events("config_export").empty());
  EXPECT_TRUE(events("config_login").empty());
}

// The archive is whole the moment the camera says "OK": read it at once, with no pause at all.
TEST_F(ConfigLab, ExportedArchiveIsWholeWhenTheCameraAnswers) {
  start(R"({"cameras": [{"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:e5"}]})", 1);
  const std::string big = archive_of_size(200000, 'z');
  SessionRequest request;
  request.login_id = "admin";
  request.login_password = "vireo";
  SessionLimits limits;
  limits.command_pause_ms = 0;
  write_file(data() / kImportArchive, big);
  request.import = true;
  std::optional<app::ArchiveAccessScope> access(std::in_place, state->archive_access, *net::parse_ipv4("10.77.1.10"));
  ASSERT_EQ(run_session("10.77.1.10", 21, 5000, request, limits, nullptr), SessionOutcome::Succeeded);
  access.reset();
  request.import = false;
  request.export_ = true;
  for (int round = 0; round < 5; ++round) {
    // the worker opens the archives to its camera for the session; this test holds the sessions itself
    app::ArchiveAccessScope access(state->archive_access, *net::parse_ipv4("10.77.1.10"));
    SCOPED_TRACE(round);
    fs::remove(data() / kExportArchive);
    ASSERT_EQ(run_session("10.77.1.10", 21, 5000, request, limits, nullptr), SessionOutcome::Succeeded);
    EXPECT_EQ(test::read_file(data() / kExportArchive).size(), big.size());
  }
}
// An export kept under the name the Export dialog proposes is out of the TFTP server's reach: no
// host on the link can fetch the camera's configuration, its credentials included.
TEST_F(ConfigLab, ExportUnderTheProposedNameIsNotFetchableOverTftp) {
  start(R"({"cameras": [{"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:e5"}]})", 1);
  mark("10.77.1.10");
  const FileDialog take_proposed = [this](const fs::path& initial) {
    initial_names.push_back(initial);
    return std::optional<fs::path>(initial);
  };
  EXPECT_EQ(export_command(*state, take_proposed, login_as("admin", "vireo"), kNoon), CommandOutcome::Ran);
  EXPECT_EQ(last_session(), SessionOutcome::Succeeded);
  ASSERT_EQ(initial_names.size(), 1u);
  EXPECT_EQ(initial_names[0], documents() / "2026_121410579.tar.gz");
  EXPECT_TRUE(camsim::gunzip(test::read_file(documents() / "2026_121410579.tar.gz")));
  for (const char* name : {"2026_121410579.tar.gz", "/2026_121410579.tar.gz"}) {
    SCOPED_TRACE(name);
    const auto reply = second_host("10.77.1.99", tftp::kRrq, name);
    ASSERT_TRUE(reply);
    EXPECT_EQ(tftp::test::get16(*reply, 0), tftp::kError);
  }
  // the root holds only what the server is there for
  std::vector<std::string> in_root;
  for (const auto& entry : fs::directory_iterator(data())) in_root.push_back(entry.path().filename().string());
  EXPECT_EQ(in_root, std::vector<std::string>{kImportArchive});
  EXPECT_TRUE(frontend.messages().empty());
}

// With an adapter chosen and no "LISTEN-ON", the server answers on that adapter's address only;
// a "LISTEN-ON" of the settings file still decides where it listens.
TEST_F(ConfigLab, ServerListensOnTheChosenAdapterOnly) {
  std::ofstream(dir.path() / "t.ini", std::ios::trunc) << "[TFTP-OPTIONS]\ntimeout=1\n";
  start(R"({"cameras": [{"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:e5"}]})", 1, lab.pc_address);
  {
    std::lock_guard lock(tftp_log_lock);
    EXPECT_NE(tftp_log.find("listening on: " + lab.pc_address + ":69\n"), std::string::npos) << tftp_log;
    EXPECT_EQ(tftp_log.find("listening on: 0.0.0.0"), std::string::npos) << tftp_log;
  }
  write_file(data() / "notes.txt", "for the cameras");
  std::optional<tftp::test::Bytes> from_link;
  test::run_in_namespace(lab.cams_namespace, [&] {
    tftp::test::RawClient client(69, "10.77.1.99", lab.pc_address.c_str());
    client.send(tftp::test::request(tftp::kRrq, "notes.txt"));
    from_link = client.receive(3000);
  });
  ASSERT_TRUE(from_link);
  EXPECT_EQ(*from_link, tftp::test::data(1, "for the cameras"));
  // the PC's other address (here its loopback) gets no answer
  tftp::test::RawClient local(69, "127.0.0.1", "127.0.0.1");
  local.send(tftp::test::request(tftp::kRrq, "notes.txt"));
  EXPECT_FALSE(local.receive(500));
}

TEST_F(ConfigLab, ListenOnOfTheSettingsFileWinsOverTheChosenAdapter) {
  std::ofstream(dir.path() / "t.ini", std::ios::trunc) << "[LISTEN-ON]\n127.0.0.1:" << kTftpPort << "\n";
  start(R"({"cameras": [{"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:e5"}]})", 1, lab.pc_address);
  std::lock_guard lock(tftp_log_lock);
  EXPECT_NE(tftp_log.find(std::string("listening on: 127.0.0.1:") + kTftpPort + "\n"), std::string::npos) << tftp_log;
  EXPECT_EQ(tftp_log.find("listening on: " + lab.pc_address), std::string::npos) << tftp_log;
}

}  // namespace
}  // namespace brenvik::config
