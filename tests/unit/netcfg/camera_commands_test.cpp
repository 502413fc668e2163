/*
 * Tests the camera commands that need no camera: the web-page URL rule, opening the marked
 * camera's page, and the port probe's outcomes and status texts. LoopbackWeb is a small HTTP
 * listener on one loopback address. It answers 200 and logs each request line, prefixed with its
 * address, into a vector and mutex that the test owns and all its listeners share.
 * free_loopback_port lets the kernel pick a port, which serves either for a listener or as one
 * that refuses connects.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "app/camera_access.h"
#include "discovery/discovery.h"
#include "netcfg/camera_commands.h"
#include "netcfg/port_probe.h"
#include "netcfg/port_scan.h"
#include "support/recording_frontend.h"
#include "support/replies.h"
#include "session/main_state.h"
#include "update/update_job.h"

namespace brenvik::netcfg {
namespace {

using namespace std::chrono_literals;

// A listener on one loopback address that answers every request with a short 200 and keeps
// the request lines, in arrival order, shared by all listeners of a test.
class LoopbackWeb {
 public:
  // ok_ is true only when bind and listen both succeed, and only then does the thread start, which
  // is why the destructor checks joinable; the address must be dotted text, since parse_ipv4's
  // result is dereferenced.
  LoopbackWeb(const std::string& address, int port, std::vector<std::string>& log, std::mutex& lock)
      : address_(address), log_(log), lock_(lock) {
    socket_ = net::Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    net::set_int_option(socket_, SOL_SOCKET, SO_REUSEADDR, 1);
    const auto endpoint = net::make_endpoint(*net::parse_ipv4(address), static_cast<std::uint16_t>(port));
    ok_ = ::bind(socket_.fd(), reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) == 0 &&
          ::listen(socket_.fd(), 8) == 0;
    if (ok_) thread_ = std::thread([this] { serve(); });
  }
  // Setting the stop flag ends any wait_readable in serve, so the join does not hang on an idle
  // listener.
  ~LoopbackWeb() {
    stop_.set();
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return ok_; }

 private:
  void serve() {
    while (net::wait_readable(socket_.fd(), 5000, &stop_) == net::WaitResult::Ready) {
      net::Socket client(::accept(socket_.fd(), nullptr, nullptr));
      std::string request;
      char buffer[2048];
      while (request.find("\r\n\r\n") == std::string::npos &&
             net::wait_readable(client.fd(), 2000, &stop_) == net::WaitResult::Ready) {
        const auto got = ::recv(client.fd(), buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      {
        // The lock is shared with the other listeners writing the same log.
        std::lock_guard guard(lock_);
        log_.push_back(address_ + " " + request.substr(0, request.find("\r\n")));
      }
      const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
      ::send(client.fd(), reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  }
  std::string address_;
  // Both are owned by the test, so they must outlive the listener.
  std::vector<std::string>& log_;
  std::mutex& lock_;
  net::Socket socket_;
  net::StopFlag stop_;
  bool ok_ = false;
  std::thread thread_;
};

// Binding port 0 lets the kernel pick a free port; the socket is never listening, so connects to
// that number are refused.
int free_loopback_port() {
  net::Socket probe(::socket(AF_INET, SOCK_STREAM, 0));
  auto endpoint = net::make_endpoint(*net::parse_ipv4("127.0.0.1"), 0);
  ::bind(probe.fd(), reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint);
  socklen_t length = sizeof endpoint;
  ::getsockname(probe.fd(), reinterpret_cast<sockaddr*>(&endpoint), &length);
  return ntohs(endpoint.sin_port);
}

class CameraCommands : public ::testing::Test {
 protected:
  CameraCommands() : state(frontend) {}
  void add(const std::string& ip, int n, int port = 80) {
    std::lock_guard guard(state.device_table_lock);
    discovery::apply_reply(state, test::basic_reply(ip, {2, 0, 0, 0, 0, static_cast<std::uint8_t>(n)}, port));
  }
  test::RecordingFrontend frontend;
  session::MainState state;
};

// Where the requests go, in which order and after a sort, is a lab test (NetcfgLab): here only
// what needs no camera.
TEST_F(CameraCommands, NoTickedCameraSendsNothing) {
  // A camera is listed but none is ticked, so the command gives an empty result.
  add("127.0.0.1", 1);
  EXPECT_TRUE(camera_command(state, CameraCommand::FactoryDefault, app::camera_credentials(state.settings, state.own_credentials)).empty());
}

// Only strict dotted IPv4 text with ports 1 to 65535 makes a URL; names, appended text, port 0 and
// negative ports give nothing.
TEST(WebPageUrl, OnlyDottedAddressesAndRealPortsMakeAUrl) {
  const std::tuple<const char*, int, std::optional<std::string>> cases[] = {
      {"10.0.0.7", 8080, "http://10.0.0.7:8080/"},
      {"192.168.0.20", 80, "http://192.168.0.20:80/"},
      {"10.0.0.7", 0, std::nullopt},
      {"10.0.0.7", 65536, std::nullopt},
      {"10.0.0.7", -80, std::nullopt},
      {"", 80, std::nullopt},
      {"10.0.0.7/evil", 80, std::nullopt},
      {"example.com", 80, std::nullopt},
      {"10.0.0.7;rm -rf", 80, std::nullopt},
      {"10.0.0.256", 80, std::nullopt},
  };
  for (const auto& [address, port, expected] : cases) EXPECT_EQ(web_page_url(address, port), expected) << address;
}

class OpenUrlFrontend : public test::RecordingFrontend {
 public:
  // Records the URL instead of opening it, so the test sees what open_web_page passed on.
  void open_url(const std::string& url) override { urls.push_back(url); }
  std::vector<std::string> urls;
};

TEST(OpenWebPage, FlushesThenOpensTheMarkedCameraOnlyAndNothingWithoutAMark) {
  OpenUrlFrontend frontend;
  session::MainState state(frontend);
  int flushes = 0;
  const auto flush = [&] { ++flushes; };
  {
    std::lock_guard guard(state.device_table_lock);
    discovery::apply_reply(state, test::basic_reply("10.0.0.5", {2, 0, 0, 0, 0, 1}, 80));
    discovery::apply_reply(state, test::basic_reply("10.0.0.7", {2, 0, 0, 0, 0, 2}, 8080));
    discovery::apply_reply(state, test::basic_reply("10.0.0.9", {2, 0, 0, 0, 0, 3}, 0));
  }
  // With no marked row there is no URL and flush is not called.
  EXPECT_EQ(open_web_page(state, flush), std::nullopt);
  EXPECT_EQ(flushes, 0);
  {
    std::lock_guard guard(state.device_table_lock);
    state.device_list.sort_by_column(0);  // 3, 2, 1
    state.device_list.set_marked_row(1);
  }
  EXPECT_EQ(open_web_page(state, flush), "http://10.0.0.7:8080/");
  EXPECT_EQ(flushes, 1);
  {
    std::lock_guard guard(state.device_table_lock);
    state.device_list.set_marked_row(0);  // port 0 from the network
  }
  // Port 0 makes no URL, and the recorded list shows that open_url ran only for the valid one.
  EXPECT_EQ(open_web_page(state, flush), std::nullopt);
  EXPECT_EQ(frontend.urls, std::vector<std::string>{"http://10.0.0.7:8080/"});
}

TEST(PortProbe, StatusTextOfEachOutcome) {
  const std::pair<int, const char*> cases[] = {{0, "Connect OK"},
                                               {ETIMEDOUT, "** Unable to scan **"},
                                               {ECONNREFUSED, "Closed!!!"},
                                               {EHOSTUNREACH, "** Unknown Error **"},
                                               {ENETUNREACH, "** Unknown Error **"}};
  // Host and network unreachable both map to the unknown-error text; the table's first port is 21
  // and its third is RTSP.
  for (const auto& [error, text] : cases) EXPECT_STREQ(status_text(outcome_of_error(error)), text);
  EXPECT_EQ(kProbePorts[0].port, 21);
  EXPECT_STREQ(kProbePorts[2].text, "RTSP (554)");
}

TEST(PortProbe, ConnectedAndRefusedOnLoopback) {
  std::vector<std::string> log;
  std::mutex lock;
  const int open_port = free_loopback_port();
  LoopbackWeb listener("127.0.0.1", open_port, log, lock);
  ASSERT_TRUE(listener.ok());
  // A listening port connects, a port with no listener refuses, and text that is no address is
  // another error.
  EXPECT_EQ(probe_port("127.0.0.1", open_port, 2000), ProbeOutcome::Connected);
  EXPECT_EQ(probe_port("127.0.0.1", free_loopback_port(), 2000), ProbeOutcome::Refused);
  EXPECT_EQ(probe_port("not an address", 80, 2000), ProbeOutcome::OtherError);
  // the scan's hook gives the status texts of the same outcomes
  const PortProbe probe = tcp_connect_probe(2000);
  const net::StopFlag stop;
  EXPECT_EQ(probe("127.0.0.1", open_port, stop), "Connect OK");
  EXPECT_EQ(probe("127.0.0.1", free_loopback_port(), stop), "Closed!!!");
  EXPECT_EQ(probe("not an address", 80, stop), "** Unknown Error **");
}

}  // namespace
}  // namespace brenvik::netcfg
