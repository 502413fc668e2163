#pragma once
#include <array>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "app/adapters.h"
#include "app/archive_access.h"
#include "app/frontend.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/timing.h"
#include "app/worker.h"
#include "common/secret.h"
#include "common/event.h"
#include "common/fixed_text.h"
#include "http/camera_http.h"
#include "discovery/device.h"
#include "discovery/device_list.h"
#include "discovery/turned_away.h"
#include "net/socket.h"
#include "net/waker.h"
#include "update/update_state.h"

namespace brenvik::app {

struct MainState;

// Bodies of the long-lived workers that other areas provide; an empty one is not started.
struct WorkerBodies {
  std::function<void(MainState&)> tftp_server;
  std::function<void(MainState&)> config_session;
  std::function<void(MainState&)> auto_assign;
};

// Asks the segment whether a host answers for an address (dotted text) from the adapter ("Default"
// or its address) within wait_ms; its hardware address when one does. Called from any thread.
using AddressProbe = std::function<std::optional<std::array<std::uint8_t, 6>>(
    const std::string& address, const std::string& adapter, int wait_ms)>;

inline constexpr std::size_t kSettingsChangeSize = 144;

// Milliseconds of the steady clock, for ages that a change of the wall clock must not bend.
inline std::int64_t steady_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Timer numbers the front end runs for the core.
inline constexpr int kFirstSearchTimer = 101;
inline constexpr int kRestartTimer = 103;

// What the main window's handlers and the worker threads share. One per front end; workers get a
// reference. Not every shared field is atomic: the flags and polled values are; the Device table
// and the device list are guarded by the device-table lock; the rest (login, paths, the settings
// buffer, the assignment's adapter) is written by one side before it raises the flag that hands
// it over, and read by the other only after it has seen the flag.
struct MainState {
  MainState(Frontend& frontend, Timing timing = {}, PathOverrides paths = {});
  ~MainState();
  MainState(const MainState&) = delete;
  MainState& operator=(const MainState&) = delete;

  Frontend& frontend;
  Timing timing;
  PathOverrides path_overrides;
  WorkerBodies worker_bodies;

  // discovery and sockets
  discovery::DeviceTable devices{};
  std::atomic<std::int32_t> device_count{0};
  std::mutex device_table_lock;
  discovery::DeviceListModel device_list;  // under device_table_lock
  // Per record: the address a camera had before it answered from another one without a change of
  // ours (empty: it never moved). Under device_table_lock.
  std::array<AddressText, discovery::kMaxDevices> device_moved_from{};
  // What a command does on a camera marked moved: the window asks; the command line refuses,
  // or follows the camera to its new address with --follow-moved. Set before any command runs.
  enum class MovedCameraPolicy { Ask, Follow, Refuse };
  MovedCameraPolicy moved_camera_policy = MovedCameraPolicy::Ask;
  // Per record: when a reply of the camera was last taken (steady clock, and wall clock for people).
  std::array<std::int64_t, discovery::kMaxDevices> device_last_heard_ms{};
  std::array<std::int64_t, discovery::kMaxDevices> device_last_seen_unix_ms{};
  // Cameras that answered while all 256 records were in use; under device_table_lock, forgotten by
  // Search. The count is also kept outside the lock for front ends that only show it.
  discovery::TurnedAwayCameras turned_away;
  std::atomic<std::int32_t> turned_away_count{0};
  // Told of every reply the receiver takes (MAC, address and, in the full form, firmware text),
  // under device_table_lock; set and cleared under it. The update's verification hears restarted
  // cameras through it, since a known camera's record keeps its first firmware text.
  std::function<void(const discovery::DeviceRecord& heard)> reply_heard;
  net::Socket receive_socket;
  net::Socket send_socket;
  net::StopFlag receiver_stop;
  net::StopFlag sender_stop;
  std::atomic<std::uint8_t> another_searcher{0};
  std::atomic<std::uint8_t> search_declined{0};
  std::atomic<std::uint8_t> settings_change_pending{0};
  // written only while settings_change_pending is 0, read by the sender and the receiver
  std::array<std::uint8_t, kSettingsChangeSize> settings_change_buffer{};
  // counts the receiver's confirmations: a flag that dropped for another reason confirmed nothing
  std::atomic<std::uint32_t> settings_change_confirmations{0};
  std::string selected_adapter = kDefaultAdapter;  // window's thread only
  // The adapter's address (network byte order) as the TFTP server last started with it, 0 for
  // every address: taken from selected_adapter on the window's thread before the server starts.
  std::atomic<std::uint32_t> tftp_adapter_address{0};

  // configuration transfer
  std::atomic<std::uint8_t> import_request{0};
  std::atomic<std::uint8_t> export_request{0};
  // each at most LoginText::max_length bytes, as the login dialog keeps them
  Secret login_id;
  Secret login_password;
  std::filesystem::path program_directory;
  PathText export_destination_path;
  PathText import_source_path;
  int config_session_port = 21;  // tests point it at a peer of their own
  // where the cameras fetch and deliver their archives; tests point their simulated cameras elsewhere
  std::uint16_t camera_tftp_port = 69;
  // how the last configuration session ended (config::SessionOutcome), for front ends that report it
  std::atomic<std::int32_t> config_session_outcome{0};
  // the TFTP server serves the archives only to the camera of the running session
  ArchiveAccess archive_access;

  // network settings and automatic assignment
  std::int32_t http_port = 80;
  NameText host_name;
  std::atomic<std::uint8_t> auto_assign_request{0};
  // cameras of the last pass that got no free address or did not confirm theirs
  std::atomic<std::int32_t> auto_assign_unserved{0};
  // controls 1055 "Device" and 1056 "Start", fields packed first byte highest; the worker reads them anew
  std::atomic<std::uint32_t> auto_assign_device{0xC0A80064u};  // 192.168.0.100
  std::atomic<std::uint32_t> auto_assign_start{0xC0A80065u};   // 192.168.0.101
  // the adapter at the button press, for the pass's probes; written before the request is raised
  std::string auto_assign_adapter = kDefaultAdapter;
  // Set and auto-assign ask it before they hand out an address (with settings.probe_free); empty:
  // never asked, as in tests that run outside the lab. Front ends install the real one.
  AddressProbe address_probe;

  // firmware update
  update::UpdateState update;  // file choices, job lists, the job thread, the run's phase

  // ticks by the row's address text: the window's thread only (the command's in the command line);
  // the update job posts its unticks there
  std::map<std::string, std::uint8_t> tick_map;

  // process-wide in the original design; one per state here, which is the same for one window
  net::StopFlag tftp_stop_request;

  // the program's own settings (camera credentials, login defaults)
  ProgramSettings settings;
  // per-camera HTTP credentials over the settings' site default, from the front end's store;
  // empty: the site default for every camera. Called on the window's (or the command's) thread only.
  http::OwnCredentials own_credentials;

  // worker handles
  Worker tftp_thread;
  Worker receiver_thread;
  Worker sender_thread;
  Worker config_worker;
  Worker auto_assign_worker;

  // numbers 0..32767 for camera request addresses, seeded at start-up
  int next_random();
  void seed_random(std::uint32_t seed);

 private:
  std::mutex random_lock_;
  std::minstd_rand random_{1};
};

}  // namespace brenvik::app
