#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "discovery/context.h"
#include "discovery/health.h"

namespace brenvik::discovery {

// One row of the device list as it is saved, copied or printed.
struct ListedCamera {
  int item = 0;  // device number
  DeviceRecord record;
  std::string port_text;
  std::int64_t last_seen_unix_ms = 0;
  std::vector<CameraWarning> warnings;
};

// How long a camera may stay unheard before it is "silent": five search cycles.
std::int64_t silent_after_ms(const app::Timing& timing);

// The listed cameras in discovery order with their warnings. Call with the device-table lock held.
std::vector<ListedCamera> listed_cameras(Context ctx);
// The same judged against subnets the caller already holds (the window asks every second and
// keeps them rather than ask the system each time).
std::vector<ListedCamera> listed_cameras(Context ctx, std::vector<net::LocalAddress> subnets);
// The subnets of the chosen adapter; window's thread (it reads the choice).
std::vector<net::LocalAddress> chosen_adapter_subnets(const SearchState& search);

// RFC 4180, UTF-8, a header row; camera texts that a spreadsheet would take for a formula get a
// leading "'".
std::string listing_csv(const std::vector<ListedCamera>& cameras);
// Tab-separated with a header row, for pasting into a spreadsheet (the same formula guard).
std::string listing_tsv(const std::vector<ListedCamera>& cameras);
// The objects of discover --json with last_seen and warnings. Each also carries table_full: how
// many cameras answered that the full list could not take (the same number in every object).
nlohmann::json listing_json(const std::vector<ListedCamera>& cameras, int table_full = 0);

// Cameras that answered while all 256 records were in use, as the state counts them.
struct TableFull {
  int count = 0;
  bool saturated = false;  // more than the count could hold
};
// Call with the device-table lock held.
TableFull table_full(const Directory& directory);
// "3 cameras answer that the list can't hold"; empty for none.
std::string table_full_sentence(const TableFull& table_full);

// "2026-12-15T20:10:00Z"; empty for 0.
std::string utc_time_text(std::int64_t unix_ms);

}  // namespace brenvik::discovery
