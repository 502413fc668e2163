#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/fixed_text.h"
#include "discovery/device.h"
#include "discovery/device_list.h"
#include "discovery/turned_away.h"

namespace brenvik::discovery {

// The cameras the program knows and what it has heard of them. The table, the list and the
// per-record arrays are guarded by device_table_lock; the counts are kept outside it too, for
// readers that only show them.
struct Directory {
  DeviceTable devices{};
  std::atomic<std::int32_t> device_count{0};
  std::mutex device_table_lock;
  DeviceListModel device_list;  // under device_table_lock
  // Per record: the address a camera had before it answered from another one without a change of
  // ours (empty: it never moved).
  std::array<AddressText, kMaxDevices> device_moved_from{};
  // What a command does on a camera marked moved: the window asks; the command line refuses,
  // or follows the camera to its new address with --follow-moved. Set before any command runs.
  enum class MovedCameraPolicy { Ask, Follow, Refuse };
  MovedCameraPolicy moved_camera_policy = MovedCameraPolicy::Ask;
  // Per record: when a reply of the camera was last taken (steady clock, and wall clock for people).
  std::array<std::int64_t, kMaxDevices> device_last_heard_ms{};
  std::array<std::int64_t, kMaxDevices> device_last_seen_unix_ms{};
  // Cameras that answered while all 256 records were in use; forgotten by Search.
  TurnedAwayCameras turned_away;
  std::atomic<std::int32_t> turned_away_count{0};
  // Told of every reply the receiver takes (MAC, address and, in the full form, firmware text),
  // under device_table_lock; set and cleared under it. The update's verification hears restarted
  // cameras through it, since a known camera's record keeps its first firmware text.
  std::function<void(const DeviceRecord& heard)> reply_heard;
  // Ticks by the row's address text: the window's thread only (the command's in the command line);
  // the update job posts its unticks there.
  std::map<std::string, std::uint8_t> tick_map;

  // The record the marked row shows: its index, or -1 without a marked row or when the row names
  // no record in use. Under device_table_lock.
  int marked_device() const;
  // A copy of the marked camera's record, taken under the lock.
  std::optional<DeviceRecord> marked();
};

}  // namespace brenvik::discovery
