// The composition root without sockets: start_without_discovery opens none, so these run outside the lab.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/waker.h"
#include "session/session.h"
#include "support/recording_frontend.h"

namespace brenvik::session {
namespace {

void wait_for(const net::StopFlag& flag) {
  while (!net::sleep_unless_stopped(1000, flag)) {
  }
}

// What the fake workers saw; each records its name when its stop came and when it ended.
struct Seen {
  std::mutex lock;
  std::vector<std::string> events;
  // the TFTP server's stop, as its worker was given it
  std::atomic<const net::StopFlag*> tftp_stop{nullptr};
  void add(std::string event) {
    std::lock_guard guard(lock);
    events.push_back(std::move(event));
  }
  std::vector<std::string> copy() {
    std::lock_guard guard(lock);
    return events;
  }
};

session::WorkerBodies fake_bodies(Seen& seen) {
  session::WorkerBodies bodies;
  bodies.tftp_server = [&seen](tftp::Context ctx) {
    seen.add("tftp started");
    wait_for(ctx.server.tftp_stop_request);
    seen.add("tftp ended");
  };
  // the configuration session ends with the receiver's stop, as the real one does; by then the
  // TFTP server must have been told already
  bodies.config_session = [&seen](config::Context ctx) {
    seen.add("config started");
    wait_for(ctx.shutdown);
    const net::StopFlag* tftp_stop = seen.tftp_stop.load();
    seen.add(tftp_stop != nullptr && tftp_stop->is_set() ? "config ended after tftp was told" : "config ended first");
  };
  bodies.auto_assign = [&seen](netcfg::Context) { seen.add("auto-assign started"); };
  return bodies;
}

TEST(Session, StopsTheWorkersItStartedOnceInTheSequenceOrder) {
  Seen seen;
  test::RecordingFrontend frontend;
  Session session(frontend);
  // the state's flag, not the thread's: the server's thread may not have run yet when the stop comes
  seen.tftp_stop = &session.state().tftp_stop_request;
  session.start_without_discovery(fake_bodies(seen));
  EXPECT_TRUE(session.started());
  EXPECT_TRUE(session.state().tftp_thread.exists());
  EXPECT_TRUE(session.state().config_worker.exists());
  // a command that searches for nothing runs no receiver and no auto-assign
  EXPECT_FALSE(session.state().receiver_thread.exists());
  EXPECT_FALSE(session.state().auto_assign_worker.exists());
  session.stop();
  session.stop();
  auto events = seen.copy();
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"config ended after tftp was told", "config started", "tftp ended",
                                              "tftp started"}));
  EXPECT_FALSE(session.state().tftp_thread.exists());
  EXPECT_FALSE(session.state().config_worker.exists());
}

TEST(Session, EndsItsWorkersWhenItGoesWithoutAStop) {
  Seen seen;
  test::RecordingFrontend frontend;
  {
    Session session(frontend);
    seen.tftp_stop = &session.state().tftp_stop_request;
    session.start_without_discovery(fake_bodies(seen));
  }
  auto events = seen.copy();
  EXPECT_EQ(std::count(events.begin(), events.end(), "tftp ended"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "config ended after tftp was told"), 1);
}

TEST(Session, NeverStartedStopsOnlyAnUpdateRun) {
  test::RecordingFrontend frontend;
  Session session(frontend);
  std::atomic<bool> run_ended{false};
  session.state().update.job.start("update job", [&] {
    wait_for(session.state().update.stop);
    run_ended = true;
  });
  session.stop();
  EXPECT_FALSE(session.started());
  EXPECT_TRUE(run_ended.load());
  EXPECT_FALSE(session.state().update.job.exists());
  EXPECT_EQ(session.state().update.stop.value(), update::UpdateState::kStopShutdown);
}

}  // namespace
}  // namespace brenvik::session
