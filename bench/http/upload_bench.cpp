// Streaming upload of a large image: peak memory against a small upload, throughput against
// `curl --data-binary @file` to the same endpoint, in the same run. Runs inside scripts/lab.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "http/camera_http.h"
#include "support/lab.h"

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;
constexpr const char* kCamera = "10.77.1.1";

// A camera's web server that reads each body whole and answers at once; in the camera namespace.
pid_t start_sink(const std::string& cams_namespace) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int ns = ::open(("/run/netns/" + cams_namespace).c_str(), O_RDONLY);
  if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) _exit(1);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(80);
  ::inet_pton(AF_INET, kCamera, &address.sin_addr);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0)
    _exit(1);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    std::string head;
    std::size_t body_left = 0;
    bool in_body = false;
    for (;;) {
      const ssize_t got = ::recv(client, buffer.data(), buffer.size(), 0);
      if (got <= 0) break;
      std::size_t used = static_cast<std::size_t>(got);
      if (!in_body) {
        head.append(buffer.data(), used);
        const auto end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        const auto length_at = head.find("Content-Length: ");
        body_left = length_at == std::string::npos ? 0 : std::stoull(head.substr(length_at + 16));
        used = head.size() - end - 4;
        in_body = true;
      }
      body_left -= std::min(body_left, used);
      if (body_left == 0) break;
    }
    const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!::send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
    ::close(client);
  }
}

struct Run {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

Run measure(pid_t pid, Clock::time_point started) {
  Run run;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  run.peak_kib = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Our upload in a process of its own, so its peak memory is its own.
Run ours(const std::filesystem::path& file) {
  const auto started = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    brenvik::http::HttpClientConfig config;
    config.user = "admin";
    config.password = "vireo";
    _exit(brenvik::http::upload_file(config, {kCamera, file, false, 1}));
  }
  return measure(pid, started);
}

Run peer(const std::filesystem::path& file) {
  const std::string data = "@" + file.string();
  const std::string url = std::string("http://") + kCamera + "/upload.cgi";
  std::vector<std::string> argv = {"curl", "-s", "-o", "/dev/null", "--noproxy", "*", "-H", "Expect:",
                                   "--data-binary", data, url};
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  const auto started = Clock::now();
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "curl", nullptr, nullptr, args.data(), environ) != 0) return {};
  return measure(pid, started);
}

std::filesystem::path make_file(const std::filesystem::path& folder, const char* name, std::size_t size) {
  const auto path = folder / name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + 3);
  for (std::size_t written = 0; written < size; written += block.size())
    std::fwrite(block.data(), 1, std::min(block.size(), size - written), file);
  std::fclose(file);
  return path;
}
}  // namespace

int main() {
  const auto lab = brenvik::test::LabEnvironment::from_environment();
  if (!lab) {
    std::fprintf(stderr, "run inside scripts/lab\n");
    return 1;
  }
  brenvik::test::TempDir dir;
  const auto small = make_file(dir.path(), "small.bin", 1 << 20);
  // one byte short of 1 GiB: curl 7.88 refuses a --data-binary file of 1 GiB or more
  const auto large = make_file(dir.path(), "large.bin", (std::size_t{1} << 30) - 1);
  const pid_t sink = start_sink(lab->cams_namespace);
  ::usleep(300000);

  Run best_small, best_large, best_curl;
  for (int round = 0; round < 3; ++round) {
    const Run s = ours(small);
    const Run l = ours(large);
    const Run c = peer(large);
    if (s.status != 0 || l.status != 0 || c.status != 0) {
      std::fprintf(stderr, "a run failed: ours small %d, ours large %d, curl %d\n", s.status, l.status, c.status);
      ::kill(sink, SIGKILL);
      return 1;
    }
    if (round == 0 || s.peak_kib > best_small.peak_kib) best_small = s;
    if (round == 0 || l.seconds < best_large.seconds) best_large.seconds = l.seconds;
    best_large.peak_kib = std::max(best_large.peak_kib, l.peak_kib);
    if (round == 0 || c.seconds < best_curl.seconds) best_curl = c;
  }
  ::kill(sink, SIGKILL);
  ::waitpid(sink, nullptr, 0);

  const double gib = 1024.0 * 1024.0 * 1024.0;
  std::printf("peak RSS, 1 MiB upload:  %ld KiB\n", best_small.peak_kib);
  std::printf("peak RSS, 1 GiB - 1 B upload:  %ld KiB (difference %.2f MiB)\n", best_large.peak_kib,
              (best_large.peak_kib - best_small.peak_kib) / 1024.0);
  std::printf("1 GiB upload: ours %.3f s (%.0f MiB/s), curl --data-binary %.3f s (%.0f MiB/s, peak %ld KiB)\n",
              best_large.seconds, gib / best_large.seconds / 1048576.0, best_curl.seconds,
              gib / best_curl.seconds / 1048576.0, best_curl.peak_kib);
  std::printf("throughput ratio ours/curl: %.3f\n", best_curl.seconds / best_large.seconds);
  return 0;
}
