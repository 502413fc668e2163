// Throughput and server CPU of our TFTP server against tftpd-hpa, the same client (curl) and the
// same files, in the lab's PC namespace on its loopback. Prints each figure and ours / tftpd-hpa.
//   scripts/lab run --addresses 1 -- build/tftp-bench/bench/tftp/tftp_bench [--quick] [--repeat N]
// Each figure is the best of N runs (default 3); CPU is the server's, children included.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/lab.h"

namespace {

using brenvik::test::ChildProcess;
using brenvik::test::LabEnvironment;
using brenvik::test::TempDir;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

void write_pattern(const fs::path& file, std::size_t size) {
  std::ofstream out(file, std::ios::binary);
  std::string chunk(1 << 20, '\0');
  unsigned value = 12345;
  for (auto& c : chunk) {
    value = value * 1103515245u + 12345u;
    c = static_cast<char>(value >> 16);
  }
  for (std::size_t left = size; left > 0;) {
    const std::size_t n = std::min(left, chunk.size());
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// CPU seconds of one process, its threads included; 0 when it is gone. The scheduler's
// nanosecond count, not the clock ticks of /proc/PID/stat: a transfer at a large block size takes
// a few ticks of server time, too coarse to compare two servers.
double cpu_seconds(pid_t pid) {
  std::error_code error;
  double total = 0;
  // increment(error), not a range loop: the process may end while its tasks are listed
  for (fs::directory_iterator task("/proc/" + std::to_string(pid) + "/task", error), end; !error && task != end;
       task.increment(error)) {
    // read(2), not a stream: a task ending mid-read fails with ESRCH, which libstdc++'s filebuf throws
    const int fd = ::open((task->path() / "schedstat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[128];
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0) continue;
    buffer[got] = 0;
    total += std::strtod(buffer, nullptr) / 1e9;
  }
  return total;
}

// Samples the server's child processes while a measurement runs (tftpd-hpa forks one per client
// and its children's time is not reliably handed to the parent): the last figure seen of each.
class ChildCpu {
 public:
  explicit ChildCpu(pid_t parent) : parent_(parent), thread_([this] { sample(); }) {}
  ~ChildCpu() { stop(); }
  double stop() {
    if (thread_.joinable()) {
      running_ = false;
      thread_.join();
    }
    double total = 0;
    for (const auto& [pid, seconds] : last_) total += seconds - baseline_[pid];
    return total;
  }

 private:
  void sample() {
    const std::string list = "/proc/" + std::to_string(parent_) + "/task/" + std::to_string(parent_) + "/children";
    bool first = true;
    while (running_) {
      std::ifstream children(list);
      for (pid_t child; children >> child;) {
        const double seconds = cpu_seconds(child);
        // a child left over from an earlier transfer counts only from here on
        if (!last_.count(child)) baseline_[child] = first ? seconds : 0;
        if (seconds > last_[child]) last_[child] = seconds;
      }
      first = false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  pid_t parent_;
  std::atomic<bool> running_{true};
  std::map<pid_t, double> last_;
  std::map<pid_t, double> baseline_;
  std::thread thread_;
};

struct Peer {
  std::string name;
  ChildProcess process;
  std::string port;
  fs::path root;
};

struct Measure {
  double seconds = 0;
  double cpu = 0;
  bool ok = true;
};

bool curl_ok(const std::vector<std::string>& argv) {
  ChildProcess client(argv, "/dev/null", "/dev/null");
  const auto status = client.wait_for_exit(600000);
  return status && *status == 0;
}

std::vector<std::string> curl_get(const Peer& peer, const std::string& file, int block_size) {
  return {"curl", "-s", "-S", "--tftp-blksize", std::to_string(block_size), "-o", "/dev/null",
          "tftp://127.0.0.1:" + peer.port + "/" + file};
}

std::vector<std::string> curl_put(const Peer& peer, const fs::path& local, const std::string& remote, int block_size) {
  return {"curl", "-s", "-S", "--tftp-blksize", std::to_string(block_size), "-T", local.string(),
          "tftp://127.0.0.1:" + peer.port + "/" + remote};
}

// Runs the clients at once; wall time from the first start to the last end, and server CPU.
Measure measure(const Peer& peer, const std::vector<std::vector<std::string>>& clients) {
  // let the server's accounting of an earlier transfer settle (tftpd-hpa reaps its children)
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Measure result;
  const double cpu_before = cpu_seconds(peer.process.pid());
  ChildCpu children(peer.process.pid());
  const auto begin = Clock::now();
  std::vector<ChildProcess> running;
  for (const auto& argv : clients) running.emplace_back(argv, "/dev/null", "/dev/null");
  for (auto& client : running) {
    const auto status = client.wait_for_exit(600000);
    result.ok = result.ok && status && *status == 0;
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  result.cpu = cpu_seconds(peer.process.pid()) - cpu_before + children.stop();
  return result;
}

// Best of several runs, ours and theirs taking turns, so that load from elsewhere on the machine
// hits both alike.
void best_of(int repeat, const std::function<Measure(int peer)>& run, Measure best[2]) {
  for (int round = 0; round < repeat; ++round) {
    for (int peer = 0; peer < 2; ++peer) {
      const Measure m = run(peer);
      if (round == 0 || m.seconds < best[peer].seconds) {
        const bool ok = round == 0 ? m.ok : best[peer].ok && m.ok;
        best[peer] = m;
        best[peer].ok = ok;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  int repeat = 3;
  std::string only;  // run only the cases whose name holds this text
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
  }
  if (!LabEnvironment::from_environment()) {
    std::fprintf(stderr, "run inside the lab: scripts/lab run --addresses 1 -- %s\n", argv[0]);
    return 1;
  }
  const std::size_t big = quick ? (8u << 20) : (64u << 20);
  const std::size_t concurrent_size = quick ? (1u << 20) : (8u << 20);
  const int concurrent = 16;

  TempDir dir;
  const fs::path upload_source = dir.path() / "upload.bin";
  write_pattern(upload_source, big);

  Peer ours{"brenvik", {}, "16969", dir.path() / "ours"};
  Peer hpa{"tftpd-hpa", {}, "16970", dir.path() / "hpa"};
  for (Peer* peer : {&ours, &hpa}) {
    fs::create_directory(peer->root);
    write_pattern(peer->root / "big.bin", big);
    for (int i = 0; i < concurrent; ++i) write_pattern(peer->root / ("c" + std::to_string(i) + ".bin"), concurrent_size);
  }
  {
    std::ofstream ini(dir.path() / "brenvik.ini");
    ini << "[LISTEN-ON]\n127.0.0.1:" << ours.port << "\n";
  }
  ours.process = ChildProcess({BRENVIK_CLI_PATH, "--tftp-ini", (dir.path() / "brenvik.ini").string(), "--data-dir",
                               ours.root.string(), "tftpd"},
                              dir.path() / "ours.log", dir.path() / "ours.err");
  // foreground, this address only, uploads may create files, names below the root
  hpa.process = ChildProcess({"in.tftpd", "--foreground", "--listen", "--address", "127.0.0.1:" + hpa.port, "--create",
                              "--permissive", "--user", "root", "--blocksize", "65464", "--secure", hpa.root.string()},
                             dir.path() / "hpa.log", dir.path() / "hpa.err");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (Peer* peer : {&ours, &hpa}) {
    if (!curl_ok(curl_get(*peer, "c0.bin", 512))) {
      std::fprintf(stderr, "%s does not serve\n", peer->name.c_str());
      return 1;
    }
  }

  std::printf("%-34s %12s %12s %7s %14s %14s %7s\n", "case", "ours MB/s", "hpa MB/s", "ratio", "ours CPU s", "hpa CPU s",
              "cpu");
  const auto report = [](const std::string& name, double bytes, const Measure& a, const Measure& b) {
    const double rate_a = bytes / a.seconds / 1e6;
    const double rate_b = bytes / b.seconds / 1e6;
    std::printf("%-34s %12.1f %12.1f %7.2f %14.3f %14.3f %7.2f%s\n", name.c_str(), rate_a, rate_b, rate_a / rate_b,
                a.cpu, b.cpu, b.cpu > 0 ? a.cpu / b.cpu : 0.0, a.ok && b.ok ? "" : "  (a transfer failed)");
    std::fflush(stdout);
  };
  const std::string size_text = std::to_string(big >> 20) + " MiB";
  const auto wanted = [&](const std::string& name) { return only.empty() || name.find(only) != std::string::npos; };
  for (const int block_size : {512, 1468, 8192, 65464}) {
    Peer* peers[2] = {&ours, &hpa};
    const std::string get_name = "GET " + size_text + " blksize " + std::to_string(block_size);
    const std::string put_name = "PUT " + size_text + " blksize " + std::to_string(block_size);
    if (wanted(get_name)) {
      Measure get[2];
      best_of(repeat, [&](int i) { return measure(*peers[i], {curl_get(*peers[i], "big.bin", block_size)}); }, get);
      report(get_name, static_cast<double>(big), get[0], get[1]);
    }
    if (wanted(put_name)) {
      Measure put[2];
      best_of(repeat, [&](int i) { return measure(*peers[i], {curl_put(*peers[i], upload_source, "up.bin", block_size)}); }, put);
      report(put_name, static_cast<double>(big), put[0], put[1]);
    }
  }
  for (const int block_size : {512, 1468}) {
    const std::string name = std::to_string(concurrent) + " GETs x " + std::to_string(concurrent_size >> 20) +
                             " MiB blksize " + std::to_string(block_size);
    if (!wanted(name)) continue;
    Peer* peers[2] = {&ours, &hpa};
    Measure result[2];
    best_of(repeat, [&](int p) {
      std::vector<std::vector<std::string>> clients;
      for (int i = 0; i < concurrent; ++i) clients.push_back(curl_get(*peers[p], "c" + std::to_string(i) + ".bin", block_size));
      return measure(*peers[p], clients);
    }, result);
    report(name, static_cast<double>(concurrent_size) * concurrent, result[0], result[1]);
  }
  return 0;
}
