// Throughput and server CPU of our TFTP server against tftpd-hpa, atftpd and dnsmasq, the same
// clients (curl, atftp, tftp-hpa, busybox) and the same files, in the lab's PC namespace on its
// loopback. Prints each figure, ours / each peer, ours / the best peer, and ours / the limit: the
// same client against a null server of this program's own that answers each ACK with the next
// block of zeros from memory on its own connected socket, nothing else. bench/tftp/run fetches
// atftpd and starts this in the lab:
//   scripts/lab run --addresses 1 -- tftp_bench --atftpd DIR/usr/sbin/atftpd [--quick] [--repeat N] [--only TEXT]
//     [--ours OTHER-BUILD/brenvik-cli] [--second-ours OTHER-BUILD/brenvik-cli] [--rounds]
// Each figure is the median of N runs (default 3; 3N at block sizes of 8192 and more, whose runs
// are short), the servers taking turns; CPU is the server's, threads and children included.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <algorithm>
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

// CPU seconds of one task (thread), from the scheduler's nanoseconds; 0 when it is gone.
double thread_seconds(const fs::path& task) {
  // read(2), not a stream: a task ending mid-read fails with ESRCH, which libstdc++'s filebuf throws
  const int fd = ::open((task / "schedstat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[128];
  const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (got <= 0) return 0;
  buffer[got] = 0;
  return std::strtod(buffer, nullptr) / 1e9;
}

// CPU seconds of one process, its threads included; 0 when it is gone. The scheduler's
// nanosecond count, not the clock ticks of /proc/PID/stat: a transfer at a large block size takes
// a few ticks of server time, too coarse to compare two servers.
double cpu_seconds(pid_t pid) {
  std::error_code error;
  double total = 0;
  // increment(error), not a range loop: the process may end while its tasks are listed
  for (fs::directory_iterator task("/proc/" + std::to_string(pid) + "/task", error), end; !error && task != end;
       task.increment(error))
    total += thread_seconds(task->path());
  return total;
}

// Samples the server's threads and child processes while a measurement runs: the last figure seen
// of each. tftpd-hpa forks one process per client, whose time is not reliably handed to the
// parent; atftpd starts a thread per client, whose time leaves the process's task list with it.
class TaskCpu {
 public:
  explicit TaskCpu(pid_t parent) : parent_(parent), thread_([this] { sample(); }) {}
  ~TaskCpu() { stop(); }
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
    const auto note = [&](pid_t id, double seconds) {
      // a task left over from an earlier transfer counts only from here on
      if (!last_.count(id)) baseline_[id] = first ? seconds : 0;
      if (seconds > last_[id]) last_[id] = seconds;
    };
    while (running_) {
      std::ifstream children(list);
      for (pid_t child; children >> child;) note(child, cpu_seconds(child));
      std::error_code error;
      const fs::path tasks = "/proc/" + std::to_string(parent_) + "/task";
      for (fs::directory_iterator task(tasks, error), end; !error && task != end; task.increment(error)) {
        const pid_t id = std::atoi(task->path().filename().c_str());
        // thread ids and process ids share one number space
        if (id > 0) note(-id, thread_seconds(task->path()));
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
  bool writable = true;   // dnsmasq serves reads only
  bool limit = false;     // the null server: reads in lock step, the ceiling of a client, no peer
};

struct Measure {
  double seconds = 0;
  double cpu = 0;
  bool ok = true;
  bool skipped = false;  // the server can't do this case
  // every round's figures in the order run, kept by the median for --rounds
  std::vector<double> round_seconds;
  std::vector<double> round_cpu;
};

bool run_ok(const std::vector<std::string>& argv) {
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

// atftp with a window (RFC 7440); a server without windows answers lock step.
std::vector<std::string> atftp(const Peer& peer, const char* direction, const std::string& remote, const fs::path& local,
                               int block_size, int window) {
  return {"atftp", "--option", "blksize " + std::to_string(block_size), "--option", "windowsize " + std::to_string(window),
          direction, "-r", remote, "-l", local.string(), "127.0.0.1", peer.port};
}

std::vector<std::string> tftp_hpa_get(const Peer& peer, const std::string& remote, const fs::path& local) {
  return {"tftp", "-m", "octet", "127.0.0.1", peer.port, "-c", "get", remote, local.string()};
}

std::vector<std::string> busybox(const Peer& peer, const char* direction, const std::string& remote, const fs::path& local,
                                 int block_size) {
  return {"busybox", "tftp", direction, "-r", remote, "-l", local.string(), "-b", std::to_string(block_size), "127.0.0.1",
          peer.port};
}

Measure skipped() {
  Measure none;
  none.skipped = true;
  none.seconds = 1;
  return none;
}

// Runs the clients at once; wall time from the first start to the last end, and server CPU.
Measure measure(const Peer& peer, const std::vector<std::vector<std::string>>& clients) {
  // let the server's accounting of an earlier transfer settle (tftpd-hpa reaps its children)
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Measure result;
  TaskCpu tasks(peer.process.pid());
  const auto begin = Clock::now();
  std::vector<ChildProcess> running;
  for (const auto& argv : clients) running.emplace_back(argv, "/dev/null", "/dev/null");
  for (auto& client : running) {
    const auto status = client.wait_for_exit(600000);
    result.ok = result.ok && status && *status == 0;
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  result.cpu = tasks.stop();
  return result;
}

// Median of several runs per server, the servers taking turns within each round, so that load
// from elsewhere on the machine hits all alike. Time and CPU are medians of their own.
std::vector<Measure> median_of(int repeat, std::size_t peers, const std::function<Measure(std::size_t peer)>& run) {
  std::vector<std::vector<Measure>> runs(peers);
  for (int round = 0; round < repeat; ++round)
    for (std::size_t peer = 0; peer < peers; ++peer) runs[peer].push_back(run(peer));
  std::vector<Measure> medians;
  for (auto& measures : runs) {
    Measure median;
    std::vector<double> seconds, cpu;
    for (const Measure& m : measures) {
      median.skipped = median.skipped || m.skipped;
      seconds.push_back(m.seconds);
      cpu.push_back(m.cpu);
      median.ok = median.ok && m.ok;
    }
    median.round_seconds = seconds;
    median.round_cpu = cpu;
    std::sort(seconds.begin(), seconds.end());
    std::sort(cpu.begin(), cpu.end());
    median.seconds = seconds[seconds.size() / 2];
    median.cpu = cpu[cpu.size() / 2];
    medians.push_back(median);
  }
  return medians;
}


std::uint16_t read16(const char* bytes) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[0]) << 8 | static_cast<unsigned char>(bytes[1]));
}

// One read in lock step from a connected socket of its own: the next block of zeros per ACK.
void null_transfer(sockaddr_in client, std::uint64_t size, std::uint32_t block_size, bool oack) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&client), sizeof client) != 0) {
    if (fd >= 0) ::close(fd);
    return;
  }
  timeval wait{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::vector<char> packet(4 + block_size, 0);
  const std::uint64_t blocks = size / block_size + 1;
  std::uint64_t next = oack ? 0 : 1;
  char answer[516];
  int misses = 0;
  while (next <= blocks && misses < 5) {
    std::size_t length = 0;
    if (next == 0) {
      const std::string text = std::string("\0\6blksize\0", 10) + std::to_string(block_size) + std::string(1, '\0');
      std::memcpy(packet.data(), text.data(), text.size());
      length = text.size();
    } else {
      packet[0] = 0;
      packet[1] = 3;
      packet[2] = static_cast<char>(next >> 8);
      packet[3] = static_cast<char>(next);
      length = 4 + (next < blocks ? block_size : size % block_size);
    }
    ::send(fd, packet.data(), length, 0);
    const ssize_t got = ::recv(fd, answer, sizeof answer, 0);
    if (got < 4) {
      ++misses;
      continue;
    }
    misses = 0;
    if (read16(answer) == 4 && read16(answer + 2) == static_cast<std::uint16_t>(next)) ++next;
    if (next == 0) ++next;
  }
  ::close(fd);
}

// The null server: a thread per read request, the file's size from the folder, the data zeros.
int run_null_server(std::uint16_t port, const fs::path& root) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  local.sin_port = htons(port);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return 1;
  char request[516];
  for (;;) {
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const ssize_t got = ::recvfrom(fd, request, sizeof request - 1, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (got < 4 || read16(request) != 1) continue;
    request[got] = 0;
    const std::string name = request + 2;
    std::uint32_t block_size = 512;
    bool oack = false;
    for (const char* at = request + 2 + name.size() + 1; at < request + got;) {
      const std::string option = at;  // the mode first, then option names and values
      at += option.size() + 1;
      if (option == "blksize" && at < request + got) {
        block_size = static_cast<std::uint32_t>(std::clamp(std::atoi(at), 8, 65464));
        oack = true;
      }
    }
    struct stat status {};
    if (::stat((root / name).c_str(), &status) != 0) continue;
    std::thread(null_transfer, from, static_cast<std::uint64_t>(status.st_size), block_size, oack).detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--null-server") == 0)
    return run_null_server(static_cast<std::uint16_t>(std::atoi(argv[2])), argv[3]);
  bool quick = false;
  bool rounds = false;  // print each round's figures under the medians, to see the spread
  int repeat = 3;
  std::string only;  // run only the cases whose name holds this text
  std::string atftpd;  // the peer's program, unpacked from its package (it conflicts with tftpd-hpa)
  std::string ours_program = BRENVIK_CLI_PATH;  // another build of ours, to compare two of them
  std::string second_ours;  // a second build of ours as one more peer, to compare two in one run
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = true;
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
    if (std::strcmp(argv[i], "--atftpd") == 0 && i + 1 < argc) atftpd = argv[++i];
    if (std::strcmp(argv[i], "--ours") == 0 && i + 1 < argc) ours_program = argv[++i];
    if (std::strcmp(argv[i], "--second-ours") == 0 && i + 1 < argc) second_ours = argv[++i];
  }
  if (!LabEnvironment::from_environment()) {
    std::fprintf(stderr, "run inside the lab: scripts/lab run --addresses 1 -- %s\n", argv[0]);
    return 1;
  }
  const std::size_t big = quick ? (8u << 20) : (64u << 20);
  const std::size_t concurrent_size = quick ? (1u << 20) : (8u << 20);
  const int most_concurrent = 64;
  const std::size_t loss_size = 256u << 10;  // lock step pays a time-out per lost datagram

  TempDir dir;
  const fs::path upload_source = dir.path() / "upload.bin";
  write_pattern(upload_source, big);
  // our server takes no upload past block 65535 (a write never wraps): at 512 bytes a block the
  // uploads stay below 32 MiB
  const std::size_t small_upload = std::min<std::size_t>(big, 31u << 20);
  const fs::path small_upload_source = dir.path() / "upload_small.bin";
  write_pattern(small_upload_source, small_upload);
  const auto upload_of = [&](int block_size) { return block_size == 512 ? small_upload_source : upload_source; };
  const auto upload_size = [&](int block_size) { return block_size == 512 ? small_upload : big; };
  fs::create_directory(dir.path() / "client");

  std::vector<Peer> peers;
  peers.push_back({"ours", {}, "16969", dir.path() / "ours"});
  peers.push_back({"tftpd-hpa", {}, "16970", dir.path() / "hpa"});
  if (!atftpd.empty()) peers.push_back({"atftpd", {}, "16971", dir.path() / "atftpd"});
  // dnsmasq's TFTP port is 69 and nothing else: free in the lab's namespace
  const bool with_dnsmasq = fs::exists("/usr/sbin/dnsmasq");
  if (with_dnsmasq) peers.push_back({"dnsmasq", {}, "69", dir.path() / "dnsmasq", false});
  if (!second_ours.empty()) peers.push_back({"ours-b", {}, "16972", dir.path() / "ours-b"});
  peers.push_back({"limit", {}, "16973", dir.path() / "null", false, true});
  const auto peer_named = [&](const std::string& name) -> Peer* {
    for (Peer& peer : peers)
      if (peer.name == name) return &peer;
    return nullptr;
  };
  for (Peer& peer : peers) {
    fs::create_directory(peer.root);
    write_pattern(peer.root / "big.bin", big);
    write_pattern(peer.root / "loss.bin", loss_size);
    for (int i = 0; i < most_concurrent; ++i)
      write_pattern(peer.root / ("c" + std::to_string(i) + ".bin"), concurrent_size);
  }
  write_pattern(dir.path() / "loss_upload.bin", loss_size);
  const auto start_ours = [&](Peer& peer, const std::string& program) {
    const fs::path ini_file = dir.path() / (peer.name + ".ini");
    // every client comes from 127.0.0.1: room for all of them, as the peers have
    std::ofstream(ini_file) << "[LISTEN-ON]\n127.0.0.1:" << peer.port
                            << "\n[TFTP-OPTIONS]\nMaxClients=128\nMaxClientsPerAddress=128\n";
    peer.process = ChildProcess({program, "--tftp-ini", ini_file.string(), "--data-dir", peer.root.string(), "tftpd"},
                                dir.path() / (peer.name + ".log"), dir.path() / (peer.name + ".err"));
  };
  start_ours(peers[0], ours_program);
  if (!second_ours.empty()) start_ours(*peer_named("ours-b"), second_ours);
  // foreground, this address only, uploads may create files, names below the root
  peers[1].process = ChildProcess({"in.tftpd", "--foreground", "--listen", "--address", "127.0.0.1:" + peers[1].port,
                                   "--create", "--permissive", "--user", "root", "--blocksize", "65464", "--secure",
                                   peers[1].root.string()},
                                  dir.path() / "hpa.log", dir.path() / "hpa.err");
  if (Peer* peer = peer_named("atftpd")) {
    // standalone in the foreground, this address only; its log is of no interest here
    fs::permissions(peer->root, fs::perms::all);
    peer->process = ChildProcess({atftpd, "--daemon", "--no-fork", "--port", peer->port, "--bind-address",
                                  "127.0.0.1", "--user", "root", "--group", "root", "--logfile", "/dev/null",
                                  peer->root.string()},
                                 dir.path() / "atftpd.log", dir.path() / "atftpd.err");
  } else {
    std::fprintf(stderr, "no --atftpd: measuring without atftpd\n");
  }
  if (Peer* peer = peer_named("dnsmasq")) {
    // TFTP alone (no DNS), in the foreground, no configuration file, room for every client at once
    peer->process = ChildProcess({"dnsmasq", "--keep-in-foreground", "--no-daemon", "--port=0", "--conf-file=/dev/null",
                                  "--pid-file=", "--listen-address=127.0.0.1", "--bind-interfaces", "--enable-tftp",
                                  "--tftp-root=" + peer->root.string(), "--tftp-max=200", "--user=root", "--group=root",
                                  "--quiet-tftp"},
                                 dir.path() / "dnsmasq.log", dir.path() / "dnsmasq.err");
  }
  peer_named("limit")->process = ChildProcess({fs::read_symlink("/proc/self/exe").string(), "--null-server",
                                               peer_named("limit")->port, peer_named("limit")->root.string()},
                                              "/dev/null", dir.path() / "null.err");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (Peer& peer : peers) {
    if (!run_ok(curl_get(peer, "c0.bin", 512))) {
      std::fprintf(stderr, "%s does not serve\n", peer.name.c_str());
      return 1;
    }
  }

  // ours / the best peer (the limit and a second build of ours are no peers), and ours / the limit
  const auto is_peer = [&](std::size_t p) { return p > 0 && !peers[p].limit && peers[p].name.rfind("ours", 0) != 0; };
  std::printf("%-44s", "case (MB/s; CPU ms per MB)");
  for (const Peer& peer : peers) std::printf(" %9s %7s", peer.name.c_str(), "cpu");
  std::printf("  %-7s %-8s %-7s\n", "/best", "cpu/best", "/limit");
  const auto report = [&](const std::string& name, double bytes, const std::vector<Measure>& m) {
    std::printf("%-44s", name.c_str());
    const double megabytes = bytes / 1e6;
    double best_rate = 0;
    double best_cpu = 0;
    double limit_rate = 0;
    bool ok = true;
    for (std::size_t p = 0; p < m.size(); ++p) {
      if (m[p].skipped) {
        std::printf(" %9s %7s", "-", "-");
        continue;
      }
      const double rate = megabytes / m[p].seconds;
      const double cpu = m[p].cpu * 1e3 / megabytes;
      // a slow case (through loss) in more digits; "!" marks a server whose transfer failed
      std::printf(rate < 1 ? " %8.4f%s %7.1f" : " %8.1f%s %7.3f", rate, m[p].ok ? " " : "!", cpu);
      if (is_peer(p) && rate > best_rate) best_rate = rate;
      if (is_peer(p) && (best_cpu == 0 || cpu < best_cpu)) best_cpu = cpu;
      if (peers[p].limit) limit_rate = rate;
      ok = ok && m[p].ok;
    }
    const double ours = megabytes / m[0].seconds;
    std::printf("  %7.2f %8.2f ", best_rate > 0 ? ours / best_rate : 0.0,
                best_cpu > 0 ? m[0].cpu * 1e3 / megabytes / best_cpu : 0.0);
    if (limit_rate > 0) {
      std::printf("%7.2f", ours / limit_rate);
    } else {
      std::printf("%7s", "-");
    }
    std::printf("%s\n", ok ? "" : "  (a transfer failed)");
    if (rounds) {
      for (std::size_t p = 0; p < m.size(); ++p) {
        if (m[p].skipped) continue;
        std::printf("  %-10s MB/s", peers[p].name.c_str());
        for (const double seconds : m[p].round_seconds) std::printf(" %6.1f", megabytes / seconds);
        std::printf("   CPU ms/MB");
        for (const double cpu : m[p].round_cpu) std::printf(" %6.2f", cpu * 1e3 / megabytes);
        std::printf("\n");
      }
    }
    std::fflush(stdout);
  };
  const std::string size_text = std::to_string(big >> 20) + " MiB";
  const auto wanted = [&](const std::string& name) { return only.empty() || name.find(only) != std::string::npos; };
  const auto local = [&](std::size_t peer, const std::string& name) {
    return dir.path() / "client" / (peers[peer].name + "-" + name);
  };
  for (const int block_size : {512, 1468, 8192, 65464}) {
    const std::string get_name = "GET " + size_text + " blksize " + std::to_string(block_size);
    const std::string put_name =
        "PUT " + std::to_string(upload_size(block_size) >> 20) + " MiB blksize " + std::to_string(block_size);
    // at large blocks a transfer takes a tenth of a second, and one round differs from the next
    // by a fifth: three times the rounds for the median
    const int rounds_here = block_size >= 8192 ? 3 * repeat : repeat;
    if (wanted(get_name))
      report(get_name, static_cast<double>(big), median_of(rounds_here, peers.size(), [&](std::size_t p) {
               return measure(peers[p], {curl_get(peers[p], "big.bin", block_size)});
             }));
    if (wanted(put_name))
      report(put_name, static_cast<double>(upload_size(block_size)), median_of(rounds_here, peers.size(), [&](std::size_t p) {
               if (!peers[p].writable) return skipped();
               return measure(peers[p], {curl_put(peers[p], upload_of(block_size), "up.bin", block_size)});
             }));
  }
  for (const int concurrent : {16, most_concurrent})
  for (const int block_size : {512, 1468}) {
    const std::string name = std::to_string(concurrent) + " GETs x " + std::to_string(concurrent_size >> 20) +
                             " MiB blksize " + std::to_string(block_size);
    if (!wanted(name)) continue;
    report(name, static_cast<double>(concurrent_size) * concurrent, median_of(repeat, peers.size(), [&](std::size_t p) {
             std::vector<std::vector<std::string>> clients;
             for (int i = 0; i < concurrent; ++i)
               clients.push_back(curl_get(peers[p], "c" + std::to_string(i) + ".bin", block_size));
             return measure(peers[p], clients);
           }));
  }
  // atftp asking for windows; tftpd-hpa knows none and answers lock step
  for (const int block_size : {512, 1468}) {
    for (const char* direction : {"-g", "-p"}) {
      const bool get = direction[1] == 'g';
      const std::size_t bytes = get ? big : upload_size(block_size);
      const std::string name = std::string("atftp ") + (get ? "GET " : "PUT ") + std::to_string(bytes >> 20) +
                               " MiB blksize " + std::to_string(block_size) + " window 16";
      if (!wanted(name)) continue;
      report(name, static_cast<double>(bytes), median_of(repeat, peers.size(), [&](std::size_t p) {
               if (!get && !peers[p].writable) return skipped();
               return measure(peers[p], {atftp(peers[p], direction, get ? "big.bin" : "up.bin",
                                               get ? local(p, "big.bin") : upload_of(block_size), block_size, 16)});
             }));
    }
  }
  if (wanted("tftp-hpa GET")) {
    report("tftp-hpa GET " + size_text + " blksize 512", static_cast<double>(big),
           median_of(repeat, peers.size(), [&](std::size_t p) {
             return measure(peers[p], {tftp_hpa_get(peers[p], "big.bin", local(p, "big.bin"))});
           }));
  }
  // busybox, the client many cameras carry, through 5 % loss each way (nftables on the lab's
  // loopback); one round: the loss is drawn by lot, and each lost datagram costs a time-out
  for (const int block_size : {512, 1468}) {
    for (const char* direction : {"-g", "-p"}) {
      const bool get = direction[1] == 'g';
      const std::string name = std::string("busybox ") + (get ? "GET" : "PUT") + " 256 KiB blksize " +
                               std::to_string(block_size) + " 5% loss";
      if (!wanted(name)) continue;
      if (!run_ok({"nft", "add table inet benchloss; add chain inet benchloss in { type filter hook input priority 0; }; "
                          "add rule inet benchloss in meta l4proto udp numgen random mod 100 < 5 drop"})) {
        std::fprintf(stderr, "no loss rule: skipping %s\n", name.c_str());
        continue;
      }
      report(name, static_cast<double>(loss_size), median_of(1, peers.size(), [&](std::size_t p) {
               if (peers[p].limit || (!get && !peers[p].writable)) return skipped();
               return measure(peers[p], {busybox(peers[p], direction, get ? "loss.bin" : "loss_up.bin",
                                                 get ? local(p, "loss.bin") : dir.path() / "loss_upload.bin", block_size)});
             }));
      run_ok({"nft", "delete table inet benchloss"});
    }
  }
  return 0;
}
