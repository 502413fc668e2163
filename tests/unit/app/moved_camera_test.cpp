// A listed camera that answers from a new address by itself: the mark, when it goes, and what the
// commands do on such a camera (ask, refuse or follow), before anything goes out.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <ctime>

#include "app/camera_access.h"
#include "discovery/moved_camera.h"
#include "config/commands.h"
#include "discovery/discovery.h"
#include "netcfg/camera_commands.h"
#include "support/recording_frontend.h"
#include "support/replies.h"
#include "session/main_state.h"
#include "update/update_job.h"

namespace brenvik::app {
namespace {

using session::MainState;
using Policy = discovery::Directory::MovedCameraPolicy;

discovery::MacAddress mac_of(int n) { return {0x02, 0xa1, 0xb2, 0xc3, 0xd4, static_cast<std::uint8_t>(n)}; }

// Loopback addresses: should a command go out after all, it stays on this machine.
constexpr const char* kFirstSeen = "127.0.0.2";
constexpr const char* kNow = "127.0.0.3";

class MovedCamera : public ::testing::Test {
 protected:
  void reply(const std::string& address, int camera = 1) {
    in_addr source{};
    ASSERT_EQ(::inet_pton(AF_INET, address.c_str(), &source), 1);
    std::lock_guard lock(state.device_table_lock);
    discovery::apply_reply(state, test::full_reply(address, mac_of(camera)), source);
  }
  // The first camera listed at kFirstSeen, then answering from kNow, marked in the list.
  void moved_and_marked() {
    reply(kFirstSeen);
    reply(kNow);
    std::lock_guard lock(state.device_table_lock);
    state.device_list.set_marked_row(0);
  }
  std::string moved_from(int device = 0) {
    std::lock_guard lock(state.device_table_lock);
    return state.device_moved_from[static_cast<std::size_t>(device)].str();
  }

  test::RecordingFrontend frontend;
  MainState state{frontend};
};

TEST_F(MovedCamera, TheMarkGoesWhenTheCameraAnswersAgainFromWhereItWasFirstSeen) {
  reply(kFirstSeen);
  EXPECT_EQ(moved_from(), "");
  reply(kNow);
  EXPECT_EQ(moved_from(), kFirstSeen);
  reply("127.0.0.4");
  EXPECT_EQ(moved_from(), kFirstSeen);  // still where it was first seen
  reply(kFirstSeen);
  EXPECT_EQ(moved_from(), "");
  EXPECT_EQ(state.devices[0].ip, kFirstSeen);
  EXPECT_FALSE(moved_camera(state, 0));
}

TEST_F(MovedCamera, EachPolicyAsksRefusesOrFollowsNamingBothAddresses) {
  struct Case {
    const char* name;
    Policy policy;
    MessageResult answer;
    bool go_ahead;
    MessageButtons buttons;  // of the one box; Ok with no box for Follow
    bool box;
  };
  const Case cases[] = {
      {"asked, no", Policy::Ask, MessageResult::No, false, MessageButtons::YesNo, true},
      {"asked, yes", Policy::Ask, MessageResult::Yes, true, MessageButtons::YesNo, true},
      {"refused", Policy::Refuse, MessageResult::Ok, false, MessageButtons::Ok, true},
      {"followed", Policy::Follow, MessageResult::Ok, true, MessageButtons::Ok, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RecordingFrontend recorder;
    MainState fresh{recorder};
    {
      in_addr first{}, now{};
      ::inet_pton(AF_INET, kFirstSeen, &first);
      ::inet_pton(AF_INET, kNow, &now);
      std::lock_guard lock(fresh.device_table_lock);
      discovery::apply_reply(fresh, test::full_reply(kFirstSeen, mac_of(1)), first);
      discovery::apply_reply(fresh, test::full_reply(kNow, mac_of(1)), now);
    }
    fresh.moved_camera_policy = c.policy;
    recorder.answer_next(c.answer);
    EXPECT_EQ(go_ahead_with_moved(fresh, fresh.frontend, 0, "Open WEB"), c.go_ahead);
    const auto boxes = recorder.messages();
    ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(boxes[0].caption, "Open WEB");
      EXPECT_EQ(boxes[0].buttons, c.buttons);
      EXPECT_NE(boxes[0].text.find(std::string("first seen at ") + kFirstSeen), std::string::npos) << boxes[0].text;
      EXPECT_NE(boxes[0].text.find(std::string("now answers from ") + kNow), std::string::npos) << boxes[0].text;
      EXPECT_NE(boxes[0].text.find("02a1b2-c3d401"), std::string::npos) << boxes[0].text;
    }
    // going on takes the new address: the mark goes, and the next command asks nothing
    EXPECT_EQ(fresh.device_moved_from[0].empty(), c.go_ahead);
  }
  // a camera that never moved is not asked about
  reply("127.0.0.9", 2);
  EXPECT_TRUE(go_ahead_with_moved(state, state.frontend, 0, "Open WEB"));
  EXPECT_TRUE(frontend.messages().empty());
}

// Every command on the camera asks first; answered No, nothing is sent, no URL is opened, no
// login asked for, no session handed to the worker.
TEST_F(MovedCamera, ACommandOnAMovedCameraAnsweredNoSendsNothing) {
  moved_and_marked();
  discovery::set_row_checked(state, 0, true);
  // a second ticked camera that never moved is still served by the batch command
  reply("127.0.0.1", 2);
  discovery::set_row_checked(state, 1, true);

  frontend.answer_next(MessageResult::No);
  const auto sent = netcfg::camera_command(state, netcfg::CameraCommand::DisableDhcp, app::camera_credentials(state.settings, state.own_credentials));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].address, "127.0.0.1");

  int flushes = 0;
  frontend.answer_next(MessageResult::No);
  EXPECT_FALSE(netcfg::open_web_page(state, [&flushes] { ++flushes; }));
  EXPECT_EQ(flushes, 0);
  EXPECT_TRUE(frontend.opened_urls().empty());

  int logins = 0;
  const config::LoginDialog login = [&logins] {
    ++logins;
    return std::optional<config::Login>();
  };
  const config::FileDialog file = [](const std::filesystem::path&) { return std::optional<std::filesystem::path>("/x.gz"); };
  std::tm now{};
  for (int i = 0; i < 4; ++i) frontend.answer_next(MessageResult::No);
  EXPECT_EQ(config::copy_command(state, login), config::CommandOutcome::Cancelled);
  EXPECT_EQ(config::apply_command(state, login), config::CommandOutcome::Cancelled);
  EXPECT_EQ(config::import_command(state, file, login), config::CommandOutcome::Cancelled);
  EXPECT_EQ(config::export_command(state, file, login, now), config::CommandOutcome::Cancelled);
  EXPECT_EQ(logins, 0);
  EXPECT_EQ(state.export_request.load() + state.import_request.load(), 0);

  std::vector<std::string> captions;
  for (const auto& box : frontend.messages()) {
    captions.push_back(box.caption);
    EXPECT_EQ(box.buttons, MessageButtons::YesNo);
    EXPECT_NE(box.text.find(kFirstSeen), std::string::npos);
    EXPECT_NE(box.text.find(kNow), std::string::npos);
  }
  EXPECT_EQ(captions, (std::vector<std::string>{"DHCP", "Open WEB", "Copy", "Apply", "Import", "Export"}));
  EXPECT_EQ(moved_from(), kFirstSeen);  // declined: still marked

  // answered Yes, the page opens at the new address and the camera is no longer asked about
  frontend.answer_next(MessageResult::Yes);
  EXPECT_EQ(netcfg::open_web_page(state, [&flushes] { ++flushes; }), std::string("http://") + kNow + ":80/");
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(moved_from(), "");
}

}  // namespace
}  // namespace brenvik::app
