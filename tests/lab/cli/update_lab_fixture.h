#pragma once
// The lab fixture of brenvik-cli update's lab tests: a simulator of cameras, the command run in
// a work folder, its journals and the simulator's events read back.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "discovery/datagrams.h"
#include "support/lab.h"
#include "support/replies.h"
#include "support/simulator_events.h"
#include "support/wait.h"

namespace brenvik::cli {

namespace fs = std::filesystem;
using test::read_file;

class UpdateLab : public ::testing::Test {
 public:
  void start(const std::string& cameras) {
    const auto environment = test::LabEnvironment::from_environment();
    ASSERT_TRUE(environment) << "run inside scripts/lab";
    fs::create_directories(work());
    ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
    simulator = simulate(*environment, "cameras", cameras);
    ASSERT_TRUE(simulator->ready()) << simulator->log_text();
  }
  // Another host in the cameras' segment that answers every search with a camera's MAC from its
  // own address: a second simulator with one camera of that MAC.
  void start_forger(const std::string& address, const std::string& mac, const std::string& firmware) {
    forger = simulate(*test::LabEnvironment::from_environment(), "forger",
                      R"({"cameras": [{"ip": ")" + address + R"(", "mac": ")" + mac + R"(", "firmware": ")" + firmware +
                          R"("}]})");
    ASSERT_TRUE(forger->ready()) << forger->log_text();
  }
  std::unique_ptr<test::CameraSimulator> simulate(const test::LabEnvironment& environment, const std::string& name,
                                                  const std::string& cameras) const {
    const fs::path file = dir.path() / (name + ".json");
    std::ofstream(file) << cameras;
    return std::make_unique<test::CameraSimulator>(
        environment, std::vector<std::string>{"--cameras", file.string(), "--store", (dir.path() / name).string(),
                                              "--restart-ms", "1500"});
  }

  // The report's place, the command's current folder: "work", or a folder of the test's choosing.
  fs::path work() const { return work_folder.empty() ? dir.path() / "work" : work_folder; }
  fs::path make_file(const std::string& name, const std::string& content) const {
    const fs::path path = dir.path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::vector<std::string> command(std::vector<std::string> arguments) const {
    std::vector<std::string> argv = {BRENVIK_CLI_PATH, "--data-dir", (dir.path() / "data").string(), "update",
                                     "--flash-wait-s", "0"};
    if (std::find(arguments.begin(), arguments.end(), "--pass-pause-ms") == arguments.end())
      argv.insert(argv.end(), {"--pass-pause-ms", "50"});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }
  // Runs the command with the work folder (the report's place) as its current folder.
  test::ProgramRun update(std::vector<std::string> arguments) {
    const fs::path previous = fs::current_path();
    fs::current_path(work());
    test::ProgramRun run = test::run_program(command(std::move(arguments)), dir.path());
    fs::current_path(previous);
    return run;
  }
  std::vector<nlohmann::json> events(const std::string& event) const { return test::simulator_events(*simulator, event); }
  // The command started in the work folder, not waited for.
  test::ChildProcess start_update(std::vector<std::string> arguments, const std::string& name) {
    const fs::path previous = fs::current_path();
    fs::current_path(work());
    test::ChildProcess child(command(std::move(arguments)), dir.path() / (name + ".out"), dir.path() / (name + ".err"));
    fs::current_path(previous);
    return child;
  }
  std::vector<fs::path> journals() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(work()))
      if (entry.path().extension() == ".journal") found.push_back(entry.path());
    return found;
  }
  // A journal of one run, as the program writes it (ours, 0600).
  fs::path write_journal(const std::string& header, const std::string& records = {}) const {
    const fs::path journal = work() / "FWUpload_20261216_000000.journal";
    std::ofstream(journal) << header << "\n" << records;
    fs::permissions(journal, fs::perms::owner_read | fs::perms::owner_write);
    return journal;
  }
  std::size_t requests_to(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : events("http_request"))
      if (request["target"].get<std::string>().find(path) != std::string::npos) ++count;
    return count;
  }

  // The lines of this run's journal that hold text.
  std::size_t journal_lines_with(const std::string& text) const {
    std::size_t count = 0;
    for (const fs::path& journal : journals()) {
      std::istringstream lines(read_file(journal));
      for (std::string line; std::getline(lines, line);)
        if (line.find(text) != std::string::npos) ++count;
    }
    return count;
  }

  test::TempDir dir;
  fs::path work_folder;
  std::unique_ptr<test::CameraSimulator> simulator;
  std::unique_ptr<test::CameraSimulator> forger;
};

// Discovery replies forged in the PC's namespace with a camera's own source address, straight to
// the program's reply port: a raw socket can put any source on a datagram, not complete a handshake.
class SourceForger {
 public:
  SourceForger(const std::string& address, const discovery::MacAddress& mac, const std::string& firmware)
      : thread_([this, address, mac, firmware] { run(address, mac, firmware); }) {}
  ~SourceForger() {
    stop_ = true;
    thread_.join();
  }
  int sent() const { return sent_.load(); }

 private:
  void run(const std::string& address, const discovery::MacAddress& mac, const std::string& firmware) {
    const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    if (fd < 0) return;
    test::FullValues values;
    values.firmware = firmware;
    const std::vector<std::uint8_t> payload = test::full_reply(address, mac, values);
    std::vector<std::uint8_t> packet(sizeof(iphdr) + sizeof(udphdr) + payload.size());
    auto* ip = reinterpret_cast<iphdr*>(packet.data());
    auto* udp = reinterpret_cast<udphdr*>(packet.data() + sizeof(iphdr));
    ip->version = 4;
    ip->ihl = 5;
    ip->ttl = 64;
    ip->protocol = IPPROTO_UDP;
    ip->tot_len = htons(static_cast<std::uint16_t>(packet.size()));
    ::inet_pton(AF_INET, address.c_str(), &ip->saddr);
    ::inet_pton(AF_INET, "10.77.0.1", &ip->daddr);
    udp->source = htons(discovery::kSearchPort);
    udp->dest = htons(discovery::kReplyPort);
    udp->len = htons(static_cast<std::uint16_t>(sizeof(udphdr) + payload.size()));
    udp->check = 0;  // none: allowed for UDP over IPv4
    std::memcpy(packet.data() + sizeof(iphdr) + sizeof(udphdr), payload.data(), payload.size());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip->daddr;
    while (!stop_) {
      if (::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0) ++sent_;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ::close(fd);
  }
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};
inline std::string report_of(const test::ProgramRun& run) {
  const auto line_end = run.out.find('\n');
  return line_end == std::string::npos ? std::string() : run.out.substr(line_end + 1);
}

}  // namespace brenvik::cli
