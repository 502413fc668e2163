// What the cameras see of a few whole commands, compared with committed transcripts: the simulator's
// events and the bytes it stored, with times, ephemeral ports, temporary folders and the random CGI
// numbers taken out. A change of anything the program sends shows here as a diff.
//
// To write the transcripts anew (then read the diff before committing it):
//   BRENVIK_WRITE_TRANSCRIPTS=1 scripts/lab run -- build/test/tests/lab/transcript/lab_transcripts
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "support/lab.h"
#include "support/simulator_events.h"
#include "support/wait.h"

namespace brenvik::test {
namespace {

namespace fs = std::filesystem;

const char* kCameras = R"({"cameras": [
  {"ip": "10.77.1.20", "mac": "02:a1:b2:c3:d4:20", "host_name": "gate-east", "login_id": "op", "login_password": "pw"},
  {"ip": "10.77.1.21", "mac": "02:a1:b2:c3:d4:21", "form": 1, "http_port": 8080}]})";

struct Scenario {
  const char* name;
  // each command's arguments after the global options, and its exit status; "<dir>" is the test's folder
  std::vector<std::pair<std::vector<std::string>, int>> commands;
  // events that must have arrived before the simulator stops, so the transcript is whole
  std::vector<std::pair<std::string, std::size_t>> awaited = {};
};

std::string fnv1a(const std::string& bytes) {
  std::uint64_t hash = 1469598103934665603ull;
  for (const unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  std::ostringstream text;
  text << std::hex << hash;
  return text.str();
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The parts of an event that change from run to run without the program having changed.
class Normaliser {
 public:
  explicit Normaliser(std::string folder) : folder_(std::move(folder)) {}

  std::string text(std::string value) const {
    value = replace_all(value, folder_, "<dir>");
    // Linux hands out ephemeral ports from 32768 up; the protocols' own ports stay
    static const std::regex ephemeral(R"((\d+\.\d+\.\d+\.\d+):(3[2-9]\d{3}|[4-6]\d{4}))");
    value = std::regex_replace(value, ephemeral, "$1:*");
    // the per-request random numbers that keep CGI addresses unique
    static const std::regex random_number(R"(([?&](?:n|aaa)=)\d+)");
    return std::regex_replace(value, random_number, "$1*");
  }

  void clean(nlohmann::ordered_json& value) const {
    if (value.is_string()) {
      value = text(value.get<std::string>());
    } else if (value.is_structured()) {
      for (auto& item : value) clean(item);
    }
  }

  std::string line(nlohmann::ordered_json event) const {
    for (const char* field : {"time", "mono", "ifindex", "retransmissions"}) event.erase(field);
    clean(event);
    // a field a line, so that a diff points at the header or value that changed
    return event.dump(1);
  }

 private:
  std::string folder_;
};

class TranscriptLab : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    const auto environment = LabEnvironment::from_environment();
    ASSERT_TRUE(environment) << "run inside scripts/lab";
    fs::create_directories(dir.path() / "data");
    fs::create_directories(dir.path() / "in");
    fs::create_directories(dir.path() / "out");
    ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    ::setenv("BRENVIK_LOGIN_PASSWORD", "pw", 1);
    // the cameras always fetch from port 69
    std::ofstream(dir.path() / "t.ini") << "[LISTEN-ON]\n" << environment->pc_address << ":69\n";
    std::ofstream(dir.path() / "cameras.json") << kCameras;
    std::ofstream(dir.path() / "in" / "cam.cfg") << "brightness=40\n";
    std::string image;
    for (int i = 0; i < 70000; ++i) image += static_cast<char>(i * 7 % 251);
    std::ofstream(dir.path() / "in" / "V3.1.0.bin", std::ios::binary) << image;
    simulator = std::make_unique<CameraSimulator>(
        *environment, std::vector<std::string>{"--cameras", (dir.path() / "cameras.json").string(), "--store",
                                               (dir.path() / "store").string(), "--store-raw",
                                               // long enough that no camera is back before the last restart request
                                               "--restart-ms", "2000", "--tftp-port", "69"});
    ASSERT_TRUE(simulator->ready()) << simulator->log_text();
  }
  void TearDown() override { ::unsetenv("BRENVIK_LOGIN_PASSWORD"); }

  std::string transcript(const Normaliser& normaliser) const {
    std::string out;
    std::set<std::string> heard;
    bool commanded = false;
    for (const auto& event : simulator_events(*simulator)) {
      const std::string line = normaliser.line(event);
      const std::string kind = event.value("event", "");
      const bool datagram = kind == "received" || kind == "reply";
      const bool search = datagram && (event.value("kind", "") == "search" || event.value("cause", "") == "search");
      // how often a search or a pending settings datagram goes out, and whether one more search
      // round comes after the command, are matters of timing: each distinct datagram and answer
      // is shown once, searches only until the command's own traffic begins
      if (search && commanded) continue;
      if (datagram && !heard.insert(line).second) continue;
      if (!search && kind != "start") commanded = true;
      out += line + "\n";
    }
    // every byte the cameras kept, and what the program wrote from theirs
    for (const char* top : {"store", "out"}) {
      if (!fs::exists(dir.path() / top)) continue;
      std::vector<fs::path> files;
      for (const auto& entry : fs::recursive_directory_iterator(dir.path() / top))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      for (const auto& file : files) {
        const std::string bytes = read_file(file);
        out += "file " + fs::relative(file, dir.path()).string() + " " + std::to_string(bytes.size()) + " " +
               fnv1a(bytes) + "\n";
      }
    }
    return out;
  }

  TempDir dir;
  std::unique_ptr<CameraSimulator> simulator;
};

TEST_P(TranscriptLab, WhatTheCamerasSeeIsTheTranscript) {
  const Scenario& scenario = GetParam();
  const Normaliser normaliser(dir.path().string());
  std::string runs;
  for (const auto& [arguments, status] : scenario.commands) {
    std::vector<std::string> argv = {BRENVIK_CLI_PATH, "--data-dir", (dir.path() / "data").string(), "--tftp-ini",
                                     (dir.path() / "t.ini").string()};
    for (const auto& argument : arguments) argv.push_back(replace_all(argument, "<dir>", dir.path().string()));
    const ProgramRun run = run_program(argv, dir.path());
    EXPECT_EQ(run.status, status) << run.out << run.err;
  }
  for (const auto& awaited : scenario.awaited) {
    EXPECT_TRUE(wait_until([&] { return simulator_events(*simulator, awaited.first).size() >= awaited.second; },
                           std::chrono::seconds(10)))
        << awaited.first;
  }
  simulator->stop();
  const std::string actual = transcript(normaliser);

  const fs::path expected_file = fs::path(BRENVIK_TRANSCRIPT_DIR) / (std::string(scenario.name) + ".txt");
  if (::getenv("BRENVIK_WRITE_TRANSCRIPTS")) {
    std::ofstream(expected_file, std::ios::binary) << actual;
    GTEST_SKIP() << "wrote " << expected_file;
  }
  ASSERT_TRUE(fs::exists(expected_file)) << expected_file << " is missing; see the top of this file";
  const std::string expected = read_file(expected_file);
  if (actual != expected) {
    std::ofstream(dir.path() / "actual.txt", std::ios::binary) << actual;
    const ProgramRun diff =
        run_program({"/usr/bin/diff", "-u", expected_file.string(), (dir.path() / "actual.txt").string()}, dir.path());
    ADD_FAILURE() << "what the cameras saw differs from " << expected_file << ":\n" << diff.out;
  }
}

const Scenario kScenarios[] = {
    {"set_network_settings",
     {{{"set", "--mac", "02:a1:b2:c3:d4:20", "--ip", "10.77.2.60", "--mask", "255.255.0.0", "--gateway",
        "10.77.0.254", "--dns1", "10.77.0.53", "--host-name", "gate-west", "--seconds", "2", "--no-probe"},
       0}}},
    {"firmware_update_two_cameras",
     {{{"update", "--pass-pause-ms", "50", "--flash-wait-s", "0", "--camera", "10.77.1.20", "--camera", "10.77.1.21",
        "--cfg", "<dir>/in/cam.cfg", "--bin", "<dir>/in/V3.1.0.bin", "--reboot"},
       0}},
     {{"restarted", 2}}},
    {"configuration_export_import",
     {{{"export", "--camera", "10.77.1.20", "--to", "<dir>/out/gate.tar.gz", "--login-id", "op"}, 0},
      {{"import", "--camera", "10.77.1.20", "--from", "<dir>/out/gate.tar.gz", "--login-id", "op"}, 0}}},
    {"dhcp_on_and_factory_default",
     {{{"dhcp", "on", "--camera", "10.77.1.20", "--camera", "10.77.1.21"}, 0},
      {{"factory-default", "--camera", "10.77.1.21"}, 0}},
     {{"restarted", 1}}},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, TranscriptLab, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brenvik::test
