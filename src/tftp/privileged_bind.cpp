/*
 * Gets a socket bound to the privileged TFTP port from a separate helper program instead of
 * binding it in this process. The helper is spawned with one end of a sequenced-packet socket pair
 * as its standard input. It replies with a 4-byte status and, on success, passes the bound socket
 * as an SCM_RIGHTS descriptor; the child is then reaped. Every failure leaves a reason in error
 * and returns an invalid socket.
 */
#include "tftp/privileged_bind.h"

#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace brenvik::tftp {

namespace {
constexpr int kReplyWaitMs = 5000;

std::string error_text(int error) { return std::strerror(error); }

void reap(pid_t child, bool kill_first) {
  if (kill_first) ::kill(child, SIGKILL);
  int status = 0;
  // waitpid is retried when a signal interrupts it, so the child is always collected and never
  // left a zombie.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}
}  // namespace

std::filesystem::path default_bind_helper() {
  std::error_code failure;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", failure);
  // If /proc/self/exe cannot be read, the result is an empty path.
  if (failure) return {};
  // Example: a program at /opt/x/bin/prog gives /opt/x/libexec/brenvik/brenvik-tftp-bind.
  return (program.parent_path().parent_path() / "libexec" / "brenvik" / "brenvik-tftp-bind").lexically_normal();
}

net::Socket run_bind_helper(const std::filesystem::path& helper, const std::vector<std::string>& arguments,
                            std::string& error) {
  int ends[2];
  // SOCK_SEQPACKET keeps each reply one message, so a short read means there was no proper reply
  // rather than a partial one.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    error = "socketpair: " + error_text(errno);
    return {};
  }
  net::Socket ours(ends[0]);
  net::Socket theirs(ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 leaves the copy open across exec, the original closes with the rest
  posix_spawn_file_actions_adddup2(&actions, theirs.fd(), STDIN_FILENO);
  std::vector<std::string> words{helper.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  char* no_environment[] = {nullptr};  // the helper needs none, and so can be told nothing through it
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, helper.c_str(), &actions, nullptr, argv.data(), no_environment);
  posix_spawn_file_actions_destroy(&actions);
  // Our copy of the child's end is closed at once; otherwise the pair would never read as ended
  // when the helper exits.
  theirs.close();
  if (spawned != 0) {
    error = helper.string() + ": " + error_text(spawned);
    return {};
  }

  pollfd wait{ours.fd(), POLLIN, 0};
  int ready = 0;
  do {
    // Waits up to five seconds for the reply; a signal starts the full wait again.
    ready = ::poll(&wait, 1, kReplyWaitMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) {
    // On a timeout or a poll error the helper is killed before it is reaped.
    reap(child, true);
    error = helper.string() + ": no answer";
    return {};
  }

  std::int32_t payload = -1;
  iovec part{&payload, sizeof payload};
  union {
    cmsghdr header;
    char bytes[CMSG_SPACE(sizeof(int))];
  } control{};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control.bytes;
  // There is room for exactly one descriptor; anything more makes the kernel set MSG_CTRUNC, which
  // is refused below.
  message.msg_controllen = sizeof control.bytes;
  // MSG_CMSG_CLOEXEC marks the received descriptor close-on-exec as it arrives.
  const ssize_t received = ::recvmsg(ours.fd(), &message, MSG_CMSG_CLOEXEC);
  net::Socket handed;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    // Only a rights message that carries exactly one descriptor is taken.
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS && header->cmsg_len == CMSG_LEN(sizeof(int))) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
      handed = net::Socket(fd);
    }
  }
  // The helper has answered by now, so it is reaped without being killed.
  reap(child, false);
  if (received != static_cast<ssize_t>(sizeof payload)) {
    // a refused start (bad usage) ends without a reply: the end of the pair reads as 0 bytes
    error = helper.string() + ": refused";
    return {};
  }
  // A non-zero payload is read as an errno value from the helper and reported as its text.
  if (payload != 0 || !handed || (message.msg_flags & MSG_CTRUNC) != 0) {
    error = helper.string() + ": " + (payload != 0 ? error_text(payload) : std::string("no socket handed over"));
    return {};
  }
  return handed;
}

net::Socket bind_port_69_through_helper(const std::filesystem::path& helper, in_addr address, std::string& error) {
  // The helper's only argument is the address in dotted form.
  return run_bind_helper(helper, {net::format_ipv4(address)}, error);
}

}  // namespace brenvik::tftp
