/*
 * Turns the directory's device table into ListedCamera rows and renders them as CSV, tab-separated
 * text or JSON, along with the table-full count and UTC time texts. listed_cameras reads the
 * parallel per-device arrays up to one loaded device_count and runs camera_warnings on them. It
 * then copies each record with its port cell from the visible list. The renderers work on that
 * copy alone, so only listed_cameras and table_full read the directory. Camera-sourced texts pass
 * through utf8_or_replacement, and in CSV and TSV also through the formula guard.
 */
#include "discovery/listing.h"

#include <chrono>
#include <ctime>

#include "common/printable.h"
#include "net/interfaces.h"

namespace brenvik::discovery {

namespace {
// Header names in output order. cells_of must build its fourteen cells in the same order, since
// delimited pairs them by position.
const char* const kColumns[] = {"item",    "ip",        "mac",      "port", "http_port", "dns1",      "dns2",
                                "mask",    "gateway",   "host_name", "firmware", "form", "last_seen", "warnings"};

// A camera text that begins like a formula is made plain text for a spreadsheet.
std::string guarded(std::string_view camera_text) {
  // Replacement runs before the check, so the guard tests the first byte of the text actually
  // written; a cell such as "=1+1" comes out as "'=1+1".
  std::string text = utf8_or_replacement(camera_text);
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' ||
                        text[0] == '\r'))
    text.insert(text.begin(), '\'');
  return text;
}

std::string warning_codes(const std::vector<CameraWarning>& warnings) {
  std::string codes;
  for (const auto& warning : warnings) codes += (codes.empty() ? "" : ";") + warning.code;
  return codes;
}

// The MAC list, the numbers, the time and the warning codes are built by this program, not taken
// from the camera, so they skip the guard.
std::vector<std::string> cells_of(const ListedCamera& camera) {
  const DeviceRecord& record = camera.record;
  return {std::to_string(camera.item),
          guarded(record.ip.view()),
          mac_list_text(record.mac),
          guarded(camera.port_text),
          std::to_string(record.http_port),
          guarded(record.dns1.view()),
          guarded(record.dns2.view()),
          guarded(record.subnet_mask.view()),
          guarded(record.gateway.view()),
          guarded(record.host_name.view()),
          guarded(record.firmware_version.view()),
          std::to_string(record.reply_form),
          utc_time_text(camera.last_seen_unix_ms),
          warning_codes(camera.warnings)};
}

std::string csv_field(const std::string& text) {
  // A field is left bare unless it holds a comma, quote, CR or LF, or begins or ends with a space.
  // Otherwise it is quoted with inner quotes doubled, so a "b" becomes "a ""b""".
  if (text.find_first_of(",\"\r\n") == std::string::npos && (text.empty() || (text.front() != ' ' && text.back() != ' ')))
    return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// A tab or line break inside a cell would split it: they become spaces.
std::string tsv_field(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return text;
}
}  // namespace

std::int64_t silent_after_ms(const app::Timing& timing) {
  // The 5LL makes the product 64-bit. With 4 steps of 500 ms, a camera counts as silent after
  // 10000 ms.
  return 5LL * timing.search_steps * timing.search_step_ms;
}

std::vector<net::LocalAddress> chosen_adapter_subnets(const SearchState& search) {
  // The default choice is passed on as an empty adapter name; any other choice is passed as it
  // stands.
  return net::adapter_subnets(search.selected_adapter == app::kDefaultAdapter ? std::string() : search.selected_adapter);
}

std::vector<ListedCamera> listed_cameras(Context ctx) {
  return listed_cameras(ctx, chosen_adapter_subnets(ctx.search));
}

std::vector<ListedCamera> listed_cameras(Context ctx, std::vector<net::LocalAddress> subnets) {
  // The count is loaded once so that all three spans, the port walk and the copy agree on one
  // length.
  const auto count = static_cast<std::size_t>(ctx.directory.device_count.load());
  HealthInputs inputs;
  inputs.records = std::span<const DeviceRecord>(ctx.directory.devices.data(), count);
  inputs.moved_from = std::span<const AddressText>(ctx.directory.device_moved_from.data(), count);
  inputs.last_heard_ms = std::span<const std::int64_t>(ctx.directory.device_last_heard_ms.data(), count);
  inputs.subnets = std::move(subnets);
  inputs.now_ms = app::steady_now_ms();
  inputs.silent_after_ms = silent_after_ms(ctx.timing);
  auto warnings = camera_warnings(inputs);
  // one walk over the rows instead of a search per camera: the window asks every second
  std::vector<const std::string*> port_texts(count, nullptr);
  // Rows map to record indices through device_of_row, and cell 3 of a row is taken as its port
  // text. Indices outside the counted records are skipped, and a record with no row keeps an empty
  // port_text.
  for (int row = 0; row < ctx.directory.device_list.row_count(); ++row) {
    const int index = ctx.directory.device_list.device_of_row(row);
    if (index >= 0 && static_cast<std::size_t>(index) < count)
      port_texts[static_cast<std::size_t>(index)] = &ctx.directory.device_list.row(row).cells[3];
  }
  std::vector<ListedCamera> cameras;
  for (std::size_t i = 0; i < count; ++i) {
    ListedCamera camera;
    // Items count from 1 in record order, not in list row order.
    camera.item = static_cast<int>(i) + 1;
    camera.record = ctx.directory.devices[i];
    if (port_texts[i] != nullptr) camera.port_text = *port_texts[i];
    camera.last_seen_unix_ms = ctx.directory.device_last_seen_unix_ms[i];
    camera.warnings = std::move(warnings[i]);
    cameras.push_back(std::move(camera));
  }
  return cameras;
}

// A header row, then a row per camera, each cell written by field().
template <typename Field>
std::string delimited(const std::vector<ListedCamera>& cameras, const char* separator, const char* line_end, Field field) {
  std::string text;
  // Header names are not passed through field, since the fixed names need no quoting or guarding.
  for (std::size_t column = 0; column < std::size(kColumns); ++column)
    text += (column ? separator : "") + std::string(kColumns[column]);
  text += line_end;
  for (const auto& camera : cameras) {
    const auto cells = cells_of(camera);
    for (std::size_t column = 0; column < cells.size(); ++column) text += (column ? separator : "") + field(cells[column]);
    text += line_end;
  }
  return text;
}

// Lines end in CRLF, as RFC 4180 has them.
std::string listing_csv(const std::vector<ListedCamera>& cameras) { return delimited(cameras, ",", "\r\n", csv_field); }

std::string listing_tsv(const std::vector<ListedCamera>& cameras) { return delimited(cameras, "\t", "\n", tsv_field); }

TableFull table_full(const Directory& directory) {
  return {directory.turned_away.count(), directory.turned_away.saturated()};
}

std::string table_full_sentence(const TableFull& table_full) {
  // Count 1 gives "1 camera answers that the list can't hold"; count 1024 with saturated gives
  // "1024 or more cameras answer that the list can't hold"; count 0 gives empty text.
  if (table_full.count == 0) return {};
  const std::string count = std::to_string(table_full.count) + (table_full.saturated ? " or more" : "");
  return count + (table_full.count == 1 && !table_full.saturated ? " camera answers" : " cameras answer") +
         " that the list can't hold";
}

// Keys follow the CSV column names, plus table_full. With no cameras the array is empty, so
// table_full appears nowhere.
nlohmann::json listing_json(const std::vector<ListedCamera>& cameras, int table_full) {
  nlohmann::json devices = nlohmann::json::array();
  for (const auto& camera : cameras) {
    const DeviceRecord& record = camera.record;
    nlohmann::json warnings = nlohmann::json::array();
    for (const auto& warning : camera.warnings)
      warnings.push_back({{"code", warning.code}, {"sentence", utf8_or_replacement(warning.sentence)}});
    // camera texts are arbitrary bytes: what is not UTF-8 is replaced rather than fail
    devices.push_back({{"item", camera.item},
                       {"ip", utf8_or_replacement(record.ip.view())},
                       {"mac", mac_list_text(record.mac)},
                       {"port", utf8_or_replacement(camera.port_text)},
                       {"http_port", record.http_port},
                       {"dns1", utf8_or_replacement(record.dns1.view())},
                       {"dns2", utf8_or_replacement(record.dns2.view())},
                       {"mask", utf8_or_replacement(record.subnet_mask.view())},
                       {"gateway", utf8_or_replacement(record.gateway.view())},
                       {"host_name", utf8_or_replacement(record.host_name.view())},
                       {"firmware", utf8_or_replacement(record.firmware_version.view())},
                       {"form", record.reply_form},
                       {"last_seen", utc_time_text(camera.last_seen_unix_ms)},
                       {"warnings", warnings},
                       {"table_full", table_full}});
  }
  return devices;
}

std::string utc_time_text(std::int64_t unix_ms) {
  // A zero or negative time gives an empty cell. Milliseconds are dropped, not rounded.
  if (unix_ms <= 0) return {};
  const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[32];
  // The 20-character UTC form fits the 32-byte buffer.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace brenvik::discovery
