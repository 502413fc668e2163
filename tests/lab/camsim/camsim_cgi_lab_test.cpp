// The program's CGI executor against the simulator's unruly cameras: how each restart behaviour
// looks from the PC (answer, status, whether the request went out) and what the camera did with it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "http/camera_http.h"
#include "lab_searcher.h"
#include "support/lab.h"
#include "support/simulator_events.h"
#include "support/wait.h"

namespace brenvik::test {
namespace {

using namespace std::chrono_literals;

// Each test writes its cameras to a JSON file and starts the simulator on it; config_ gives every
// request the same login and time limit.
class CamsimCgiLab : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto environment = LabEnvironment::from_environment();
    // Outside the lab's environment the test stops here.
    ASSERT_TRUE(environment) << "run inside scripts/lab";
    lab_ = *environment;
    config_.user = "admin";
    config_.password = "vireo";
    // The hanging camera's request ends at this limit as a network error with no answer.
    config_.cgi_time_limit_ms = 1500;  // how long the PC waits for a camera that hangs
  }

  // A failed start is recorded but the simulator is still returned, so the test goes on and its
  // later checks show the failure.
  std::unique_ptr<CameraSimulator> start(const std::string& cameras_json) {
    const auto path = dir_.path() / "cameras.json";
    std::ofstream(path) << cameras_json;
    auto simulator = std::make_unique<CameraSimulator>(lab_, std::vector<std::string>{"--cameras", path.string()});
    EXPECT_TRUE(simulator->ready());
    return simulator;
  }

  // Cameras (by index) that the simulator logged this event for.
  static std::set<int> cameras_with(const CameraSimulator& simulator, const std::string& event) {
    // Camera numbers in the log are positions in the JSON list, so case i below matches camera i.
    std::set<int> found;
    for (const auto& line : simulator_events(simulator, event)) found.insert(line["camera"].get<int>());
    return found;
  }

  LabEnvironment lab_;
  TempDir dir_;
  http::HttpClientConfig config_;
};

TEST_F(CamsimCgiLab, RestartBehavioursAsThePcSeesThem) {
  // Eight cameras, each with its own restart_mode or refusal, all silent for 200 ms while
  // restarting.
  auto simulator = start(R"({"cameras": [
    {"ip": "10.77.1.30", "mac": "02:a1:b2:c3:d4:30", "restart_silent_ms": 200},
    {"ip": "10.77.1.31", "mac": "02:a1:b2:c3:d4:31", "restart_silent_ms": 200, "restart_mode": "http_error"},
    {"ip": "10.77.1.32", "mac": "02:a1:b2:c3:d4:32", "restart_silent_ms": 200, "restart_mode": "http_error",
     "restart_status": 403, "http_error_text": "<h1>401 Unauthorized</h1>"},
    {"ip": "10.77.1.33", "mac": "02:a1:b2:c3:d4:33", "restart_silent_ms": 200, "restart_mode": "drop"},
    {"ip": "10.77.1.34", "mac": "02:a1:b2:c3:d4:34", "restart_silent_ms": 200, "restart_mode": "hang"},
    {"ip": "10.77.1.35", "mac": "02:a1:b2:c3:d4:35", "restart_silent_ms": 200, "restart_mode": "no_restart"},
    {"ip": "10.77.1.36", "mac": "02:a1:b2:c3:d4:36", "restart_silent_ms": 200, "restart_mode": "move",
     "restart_move_to": "10.77.5.36"},
    {"ip": "10.77.1.37", "mac": "02:a1:b2:c3:d4:37", "restart_silent_ms": 200, "refuse_restart": true}]})");
  struct Case {
    const char* address;
    const char* path;
    // The four fields the loop compares: result, status, whether the request went out and whether
    // an answer came.
    http::CgiOutcome expected;
    const char* mode;  // as the camera logs the request; "" when it logs no restart request
    bool restarts;
  };
  const char* reboot = "cgi-bin/rebootset.cgi?n=11";
  const char* reset = "cgi-bin/reset.cgi?set=12&RESETNAME=HWRESET";
  // Case 2 answers 403 with an unauthorized page and reads as kResultUnauthorized; case 3 sends no
  // answer yet restarts; case 5 answers success yet never restarts.
  const Case cases[] = {
      {"10.77.1.30", reboot, {http::kResultSuccess, 200, true, true}, "restart", true},
      {"10.77.1.31", reset, {http::kResultHttpStatus, 500, true, true}, "http_error", false},
      {"10.77.1.32", reboot, {http::kResultUnauthorized, 403, true, true}, "http_error", false},
      {"10.77.1.33", reset, {http::kResultNetworkError, 0, true, false}, "drop", true},
      {"10.77.1.34", reboot, {http::kResultNetworkError, 0, true, false}, "hang", false},
      {"10.77.1.35", reboot, {http::kResultSuccess, 200, true, true}, "no_restart", false},
      {"10.77.1.36", reset, {http::kResultSuccess, 200, true, true}, "move", true},
      {"10.77.1.37", reboot, {http::kResultUnauthorized, 401, true, true}, "", false},
  };
  // Indexes of the cases that restart: 0, 3 and 6.
  std::set<int> restarting;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.address);
    // Requests run one after another; the hanging camera holds the loop until the time limit.
    const http::CgiOutcome got = http::execute_cgi_outcome(config_, c.address, c.path);
    EXPECT_EQ(got.result, c.expected.result);
    EXPECT_EQ(got.http_status, c.expected.http_status);
    EXPECT_EQ(got.request_sent, c.expected.request_sent);
    EXPECT_EQ(got.answered, c.expected.answered);
    if (c.restarts) restarting.insert(static_cast<int>(i));
  }
  // a camera that restarts does so when it takes the request: once these are back, no other restarts
  ASSERT_TRUE(wait_until([&] { return cameras_with(*simulator, "restarted") == restarting; }, 10s))
      << simulator->log_text();
  // Once the restarted set matches, the restart events must name the same cameras.
  EXPECT_EQ(cameras_with(*simulator, "restart"), restarting);

  // Camera number to the mode it logged for its restart request.
  std::map<int, std::string> modes;
  for (const auto& line : simulator_events(*simulator, "restart_request"))
    modes[line["camera"].get<int>()] = line["mode"].get<std::string>();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].address);
    // An empty mode means that camera logged no restart request at all.
    if (*cases[i].mode == '\0')
      EXPECT_EQ(modes.count(static_cast<int>(i)), 0u);
    else
      EXPECT_EQ(modes[static_cast<int>(i)], cases[i].mode);
  }
  // Only camera 7, the one set to refuse restarts, logs a refusal.
  EXPECT_EQ(cameras_with(*simulator, "restart_refused"), std::set<int>{7});

  // the moved camera is back at its new address, in discovery and on the web; its old one is gone
  for (const auto& line : simulator_events(*simulator, "restarted")) {
    // Only the moved camera, number 6, is checked.
    if (line["camera"] != 6) continue;
    EXPECT_EQ(line["old_ip"], "10.77.1.36");
    EXPECT_EQ(line["ip"], "10.77.5.36");
    EXPECT_EQ(line["address_added"], "10.77.5.36");
  }
  // A bare request succeeds at the new address, while the old one gets no connection, so nothing
  // is sent.
  EXPECT_EQ(http::execute_cgi_outcome(config_, "10.77.5.36", "").result, http::kResultSuccess);
  const http::CgiOutcome gone = http::execute_cgi_outcome(config_, "10.77.1.36", "");
  EXPECT_EQ(gone.result, http::kResultNetworkError);
  EXPECT_FALSE(gone.request_sent);
  // A discovery search must hear the camera from its new address and not from the old one.
  LabSearcher searcher(lab_);
  searcher.search();
  std::set<std::string> from;
  for (const auto& reply : searcher.collect(8, 1500, 200)) from.insert(reply.from);
  EXPECT_TRUE(from.count("10.77.5.36"));
  EXPECT_FALSE(from.count("10.77.1.36"));
}

// Cameras set to answer some commands with an error status: each such command must come back as
// kResultHttpStatus with that status, answered, and leave the camera unchanged.
TEST_F(CamsimCgiLab, ErrorPagesOfTheOtherCommandsChangeNothing) {
  // Camera 40 fails three commands with 500, 503 and 403; camera 41 fails only DHCP, with its own
  // error text.
  auto simulator = start(R"({"cameras": [
    {"ip": "10.77.1.40", "mac": "02:a1:b2:c3:d4:40", "http_errors": {"validation": 500, "dhcp": 503, "factory_default": 403}},
    {"ip": "10.77.1.41", "mac": "02:a1:b2:c3:d4:41", "http_errors": {"dhcp": 404}, "http_error_text": "Not here"}]})");
  struct Case {
    const char* address;
    const char* path;
    int status;
    const char* command;
  };
  const Case cases[] = {
      {"10.77.1.40", "cgi-bin/checkfirmwareidset.cgi?n=1&checkfile=V2.bin", 500, "validation"},
      {"10.77.1.40", "cgi-bin/netset.cgi?EDHCP=1", 503, "dhcp"},
      {"10.77.1.40", "cgi-bin/reset.cgi?&RESETNAME=FactoryDefault", 403, "factory_default"},
      {"10.77.1.41", "cgi-bin/netset.cgi?EDHCP=0", 404, "dhcp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // reply_text reads this buffer as text; the success marker l_SetOK must be absent from it.
    char reply[64];
    const http::CgiOutcome got = http::execute_cgi_outcome(config_, c.address, c.path, reply, sizeof reply);
    EXPECT_EQ(got.result, http::kResultHttpStatus);
    EXPECT_EQ(got.http_status, c.status);
    EXPECT_TRUE(got.answered);
    EXPECT_EQ(std::string(http::reply_text(reply, sizeof reply)).find("l_SetOK"), std::string::npos);
  }
  // the error page replaces the command: no check, no DHCP change, no reset
  ASSERT_TRUE(wait_until([&] { return simulator_events(*simulator, "http_error").size() == std::size(cases); }, 5s));
  std::vector<std::string> failed;
  for (const auto& line : simulator_events(*simulator, "http_error")) failed.push_back(line["command"]);
  // The events follow the order in which the requests were sent.
  EXPECT_EQ(failed, (std::vector<std::string>{"validation", "dhcp", "factory_default", "dhcp"}));
  // No camera logged a check, a DHCP change, a reset or a restart.
  for (const char* event : {"firmware_check", "dhcp", "factory_default", "restart"})
    EXPECT_TRUE(simulator_events(*simulator, event).empty()) << event;
  // a command the file does not fail works as before
  EXPECT_EQ(http::execute_cgi_outcome(config_, "10.77.1.41", "cgi-bin/checkfirmwareidset.cgi?n=2&checkfile=V2.bin").result,
            http::kResultSuccess);
}

}  // namespace
}  // namespace brenvik::test
