#include "netcfg/port_scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "common/event.h"

namespace brenvik::netcfg {
namespace {

using namespace std::chrono_literals;

// A probe that blocks the way the TCP probe does, in a wait on a descriptor that never becomes
// readable, woken only by the scan's stop flag.
struct BlockingProbe {
  int fds[2] = {-1, -1};
  ManualResetEvent entered;
  std::mutex lock;
  std::vector<net::WaitResult> returned;

  BlockingProbe() { EXPECT_EQ(::pipe(fds), 0); }
  ~BlockingProbe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  PortProbe probe() {
    return [this](const std::string&, int, const net::StopFlag& stop) {
      entered.set();
      const net::WaitResult result = net::wait_readable(fds[0], 600000, &stop);
      std::lock_guard guard(lock);
      returned.push_back(result);
      return std::string("Connect OK");
    };
  }
};

TEST(PortScan, GoingWhileItsProbeBlocksWakesTheProbeAndJoinsTheThread) {
  BlockingProbe blocking;
  int changes = 0;
  {
    PortScan scan("10.77.1.9", blocking.probe(), {20, 600000}, [&] { ++changes; });
    scan.start();
    ASSERT_TRUE(blocking.entered.wait_for(60s));
  }
  // the destructor returned: the attempt has been woken and has ended
  std::lock_guard guard(blocking.lock);
  EXPECT_EQ(blocking.returned, std::vector<net::WaitResult>{net::WaitResult::Stopped});
  EXPECT_EQ(changes, 0);
}

TEST(PortScan, EndNowLeavesTheCutAttemptWithoutAResult) {
  BlockingProbe blocking;
  PortScan scan("10.77.1.9", blocking.probe(), {20, 600000}, nullptr);
  scan.start();
  ASSERT_TRUE(blocking.entered.wait_for(60s));
  scan.request_stop();
  EXPECT_FALSE(scan.ended());  // a stop request alone lets the attempt go on
  scan.end_now();
  EXPECT_TRUE(scan.ended());
  for (const auto& result : scan.results()) EXPECT_FALSE(result.has_value());
}

TEST(PortScan, AStopRequestEndsTheScanAfterTheCurrentAttempt) {
  std::vector<int> ports;
  PortScan scan("10.77.1.9",
                [&](const std::string&, int port, const net::StopFlag&) {
                  ports.push_back(port);
                  return std::string("Closed!!!");
                },
                {0, 600000}, nullptr);
  scan.request_stop();
  scan.start();
  EXPECT_TRUE(scan.wait_for_end(600000));
  scan.end_now();
  EXPECT_EQ(ports, std::vector<int>{21});
  EXPECT_EQ(scan.results()[0], std::optional<std::string>("Closed!!!"));
}

}  // namespace
}  // namespace brenvik::netcfg
