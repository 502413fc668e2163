/*
 * Tests for WaitWatcher, which runs after a dialog asks to close and posts a close request only
 * once none of the state's watched requests is still pending. The Fixture builds a watcher over a
 * fresh MainState with shortened timing and with hooks that count close requests and keep the
 * failure box's dismiss callback. Each test sets flags before start(), changes them from the test
 * thread, and times the close against kPrompt. The waits covered are a settings change (40 polls,
 * then a failure box), an import or export (an extra wait once it ends), and a running update (no
 * limit). After detach() and destruction, nothing may reach the hooks.
 */
#include "app/wait_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "session/main_state.h"
#include "common/event.h"
#include "support/recording_frontend.h"

namespace brenvik::app {
namespace {

using namespace std::chrono_literals;
using session::MainState;
using Clock = std::chrono::steady_clock;

// Shortened, yet far enough apart that a loaded machine's scheduling delays can't blur them.
constexpr WaitWatcherTiming kFast{.poll_ms = 10, .polls = 40, .after_transfer_ms = 400, .stop_slice_ms = 10};
constexpr auto kPrompt = 300ms;  // well under both the polls (400 ms) and the extra wait

// One watcher over a fresh state, with the close request and the failure box recorded.
struct Fixture {
  test::RecordingFrontend frontend;
  MainState state{frontend};
  ManualResetEvent closed;
  std::atomic<int> close_requests{0};
  std::atomic<int> failure_boxes{0};
  // 0xff is a value the flag never takes in these tests, so it shows whether the failure hook ran.
  // When the hook runs, it holds the flag's value at the moment the box was shown.
  std::atomic<std::uint8_t> flag_at_failure{0xff};
  WaitWatcher::Dismissed dismiss;  // the failure box, still open
  // Guards dismiss, which the watcher's thread sets in the hook and the test thread calls.
  std::mutex dismiss_lock;
  // When false, show_settings_failure is left empty, so the watcher reports the failure through
  // the front end.
  bool use_hook = true;

  std::unique_ptr<WaitWatcher> make() {
    WaitWatcher::Hooks hooks;
    // Counts each close request and sets the event that the tests wait on.
    hooks.post_close_request = [this] {
      ++close_requests;
      closed.set();
    };
    if (use_hook)
      hooks.show_settings_failure = [this](WaitWatcher::Dismissed dismissed) {
        flag_at_failure = state.settings_change_pending.load();
        std::lock_guard lock(dismiss_lock);
        ++failure_boxes;
        dismiss = std::move(dismissed);
      };
    // The watcher sees the state only through watched_requests(), and it owns the hooks.
    return std::make_unique<WaitWatcher>(state.watched_requests(), kFast, std::move(hooks));
  }
  void press_ok_on_failure_box() {
    std::lock_guard lock(dismiss_lock);
    // Does nothing if no box has been shown, which is the case for most detach cases.
    if (dismiss) dismiss();
  }
};

// With nothing pending, the watcher closes without any polling or extra wait, well inside kPrompt.
TEST(WaitWatcher, NothingPendingClosesAtOnce) {
  Fixture f;
  auto watcher = f.make();
  const auto begin = Clock::now();
  watcher->start();
  ASSERT_TRUE(f.closed.wait_for(2s));
  EXPECT_LT(Clock::now() - begin, kPrompt);  // no polls, no extra second
  EXPECT_TRUE(f.frontend.messages().empty());
}

TEST(WaitWatcher, ConfirmedSettingsChangeClosesWithinAPollAndShowsNothing) {
  Fixture f;
  f.state.settings_change_pending = 1;
  auto watcher = f.make();
  watcher->start();
  // 35 ms is about three and a half polls, well before the 400 ms of polling ends.
  std::this_thread::sleep_for(35ms);
  EXPECT_FALSE(f.closed.is_set());
  const auto dropped = Clock::now();
  f.state.settings_change_pending = 0;  // the receiver saw the camera's new settings
  ASSERT_TRUE(f.closed.wait_for(2s));
  // The close comes within kPrompt of the flag dropping, so the watcher is still polling at that
  // point.
  EXPECT_LT(Clock::now() - dropped, kPrompt);
  EXPECT_EQ(f.failure_boxes, 0);
}

TEST(WaitWatcher, UnconfirmedSettingsChangeClearsTheFlagAndClosesOnlyAfterTheBoxIsDismissed) {
  Fixture f;
  f.state.settings_change_pending = 1;
  auto watcher = f.make();
  const auto begin = Clock::now();
  watcher->start();
  while (f.failure_boxes == 0 && Clock::now() - begin < 5s) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(f.failure_boxes, 1);
  // 40 polls × 10 ms = 400 ms pass before the box is shown.
  EXPECT_GE(Clock::now() - begin, 400ms);  // all 40 polls
  EXPECT_EQ(f.flag_at_failure, 0);         // cleared before the box, so the sender searches again
  // A further 50 ms without a close shows that the close waits for the box, not for a timer.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(f.closed.is_set());
  f.press_ok_on_failure_box();
  ASSERT_TRUE(f.closed.wait_for(2s));
  EXPECT_EQ(f.close_requests, 1);
}

// Without the hook, the box goes to the front end, and the close follows without any dismissal.
TEST(WaitWatcher, WithoutAHookTheFailureGoesToTheFrontEndAsAnOwnerlessErrorBox) {
  Fixture f;
  f.use_hook = false;
  f.state.settings_change_pending = 1;
  auto watcher = f.make();
  watcher->start();
  ASSERT_TRUE(f.closed.wait_for(2s));
  const auto messages = f.frontend.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Set IP fail!");
  EXPECT_EQ(messages[0].caption, "Error");
  EXPECT_EQ(messages[0].icon, MessageIcon::Error);
  EXPECT_EQ(messages[0].buttons, MessageButtons::Ok);
  EXPECT_EQ(messages[0].owner, MessageOwner::None);
  // The flag is cleared on this path as well.
  EXPECT_EQ(f.state.settings_change_pending, 0);
}

struct TransferCase {
  const char* name;
  bool import;
  bool drops;
};

class WaitWatcherTransfer : public ::testing::TestWithParam<TransferCase> {};

// If the request ends, the watcher closes after_transfer_ms (400 ms) after the drop. If it stays
// set, the watcher gives up after 40 × 10 ms = 400 ms and closes with no extra wait, and in
// neither case does it show a message.
TEST_P(WaitWatcherTransfer, EndedTransferAddsASecondAndAStuckOneGivesUpSilently) {
  const TransferCase& c = GetParam();
  Fixture f;
  // A reference, so one body covers both the import flag and the export flag.
  std::atomic<std::uint8_t>& flag = c.import ? f.state.import_request : f.state.export_request;
  flag = 1;
  auto watcher = f.make();
  const auto begin = Clock::now();
  watcher->start();
  // Only the dropping cases measure from the drop itself; the stuck cases measure from begin.
  auto dropped = Clock::now();
  if (c.drops) {
    std::this_thread::sleep_for(45ms);
    dropped = Clock::now();
    flag = 0;  // the session worker is done
  }
  ASSERT_TRUE(f.closed.wait_for(5s));
  const auto now = Clock::now();
  if (c.drops) {
    EXPECT_GE(now - dropped, 400ms);
    EXPECT_LT(now - dropped, 400ms + kPrompt);
  } else {
    EXPECT_GE(now - begin, 400ms);
    EXPECT_LT(now - begin, 400ms + kPrompt);  // no extra second after giving up
    EXPECT_EQ(flag, 1);             // left for the session worker to clear
  }
  EXPECT_TRUE(f.frontend.messages().empty());
  EXPECT_EQ(f.failure_boxes, 0);
}

INSTANTIATE_TEST_SUITE_P(Requests, WaitWatcherTransfer,
                         ::testing::Values(TransferCase{"ImportEnds", true, true}, TransferCase{"ImportStuck", true, false},
                                           TransferCase{"ExportEnds", false, true},
                                           TransferCase{"ExportStuck", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Uploading and Verifying both hold the close past every polling limit. Reporting counts as no
// longer sending, so the close follows.
TEST(WaitWatcher, RunningUpdateIsWaitedForWithoutLimitUntilItNoLongerSends) {
  Fixture f;
  f.state.update.phase.set(update::RunPhase::Uploading);
  auto watcher = f.make();
  watcher->start();
  EXPECT_FALSE(f.closed.wait_for(600ms));  // longer than any polling step
  f.state.update.phase.set(update::RunPhase::Verifying);
  EXPECT_FALSE(f.closed.wait_for(300ms));
  f.state.update.phase.set(update::RunPhase::Reporting);
  EXPECT_TRUE(f.closed.wait_for(2s));
}

// The dialog detaches when it closes: nothing may reach it afterwards, and the thread ends quickly
// whatever it was waiting for.
TEST(WaitWatcher, DetachedWatcherPostsNothingAndJoinsPromptlyFromEveryWait) {
  enum class Waiting { Settings, Import, Update, FailureBox };
  // Each case detaches while the watcher is in a different wait. It then clears everything that an
  // attached watcher would be waiting on, and expects no close request and a quick join.
  for (Waiting waiting : {Waiting::Settings, Waiting::Import, Waiting::Update, Waiting::FailureBox}) {
    SCOPED_TRACE(static_cast<int>(waiting));
    Fixture f;
    switch (waiting) {
      case Waiting::Settings: f.state.settings_change_pending = 1; break;
      case Waiting::Import: f.state.import_request = 1; break;
      case Waiting::Update:
        f.state.update.phase.set(update::RunPhase::Uploading);
        break;
      case Waiting::FailureBox: f.state.settings_change_pending = 1; break;
    }
    auto watcher = f.make();
    watcher->start();
    if (waiting == Waiting::FailureBox) {
      const auto begin = Clock::now();
      while (f.failure_boxes == 0 && Clock::now() - begin < 5s) std::this_thread::sleep_for(1ms);
      ASSERT_EQ(f.failure_boxes, 1);
    } else {
      std::this_thread::sleep_for(30ms);
    }
    // Detaching before the flags are cleared means that any close request posted afterwards would
    // show up in close_requests.
    watcher->detach();
    f.state.settings_change_pending = 0;
    f.state.import_request = 0;
    f.state.update.phase.set(update::RunPhase::Idle);
    const auto begin = Clock::now();
    // Destroying the watcher joins its thread, and this must happen within kPrompt whatever the
    // thread was waiting for.
    watcher.reset();
    EXPECT_LT(Clock::now() - begin, kPrompt);
    EXPECT_EQ(f.close_requests, 0);
    // Only the FailureBox case has a callback to call, and it runs after the watcher is gone.
    f.press_ok_on_failure_box();  // a late dismissal reaches nobody
  }
}

TEST(WaitWatcher, TimingComesFromTheStateTiming) {
  Timing timing;
  timing.settings_confirm_polls = 7;
  timing.settings_confirm_poll_ms = 3;
  timing.wait_after_transfer_ms = 11;
  // from copies the poll count, poll interval and post-transfer wait from the state's Timing.
  const auto result = WaitWatcherTiming::from(timing);
  EXPECT_EQ(result.polls, 7);
  EXPECT_EQ(result.poll_ms, 3);
  EXPECT_EQ(result.after_transfer_ms, 11);
  // A default Timing gives a post-transfer wait of 1000.
  EXPECT_EQ(WaitWatcherTiming::from(Timing{}).after_transfer_ms, 1000);
}

}  // namespace
}  // namespace brenvik::app
