/* brenvik-tftp-bind ADDRESS
 *
 * Binds UDP port 69 on one local IPv4 address and hands the socket to the caller through the Unix
 * socket that is its standard input, then ends. It is the only file of Brenvik that the package
 * gives cap_net_bind_service, so that the window and the command line never hold it: the port is
 * fixed here, and no option, environment variable or settings file can ask for another.
 *
 * Reply: one message with a 32-bit error number (0 on success) and, on success, the socket.
 * Exit status: 0 handed over, 1 bind or hand-over failed, 2 bad usage.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { kTftpPort = 69 };

/* Nothing after the bind needs a capability: give them all up before talking to the caller. */
static void drop_capabilities(void) {
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
  memset(data, 0, sizeof data);
  syscall(SYS_capset, &header, data);
}

static int reply(int error, int socket_fd) {
  int32_t payload = error;
  struct iovec part = {&payload, sizeof payload};
  union {
    struct cmsghdr header;
    char bytes[CMSG_SPACE(sizeof(int))];
  } control;
  struct msghdr message;
  memset(&message, 0, sizeof message);
  memset(&control, 0, sizeof control);
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  if (socket_fd >= 0) {
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof control.bytes;
    struct cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(header), &socket_fd, sizeof socket_fd);
  }
  return sendmsg(STDIN_FILENO, &message, MSG_NOSIGNAL) == (ssize_t)sizeof payload ? 0 : -1;
}

int main(int argc, char** argv) {
  struct in_addr address;
  if (argc != 2 || inet_pton(AF_INET, argv[1], &address) != 1) {
    drop_capabilities();
    fprintf(stderr, "usage: brenvik-tftp-bind IPV4-ADDRESS (binds UDP port %d, started by Brenvik)\n", kTftpPort);
    return 2;
  }
  int domain = 0;
  socklen_t length = sizeof domain;
  if (getsockopt(STDIN_FILENO, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX) {
    drop_capabilities();
    fprintf(stderr, "brenvik-tftp-bind: standard input is not the caller's Unix socket\n");
    return 2;
  }

  int error = 0;
  const int socket_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (socket_fd < 0) {
    error = errno;
  } else {
    struct sockaddr_in endpoint;
    memset(&endpoint, 0, sizeof endpoint);
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(kTftpPort);
    endpoint.sin_addr = address;
    if (bind(socket_fd, (const struct sockaddr*)&endpoint, sizeof endpoint) != 0) error = errno;
  }
  drop_capabilities();

  if (reply(error, error == 0 ? socket_fd : -1) != 0) return 1;
  return error == 0 ? 0 : 1;
}
