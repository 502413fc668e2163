// The settings parser on arbitrary file text: bounds always hold, whatever the text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tftp/settings.h"

using namespace brenvik::tftp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t logged = 0;
  // The sink only totals lengths, so every message is still formatted.
  ServerLog log([&](std::string_view text) { logged += text.size(); });
  ServerSettings settings;
  // the carried-over limits come from an earlier start: start from a non-default pair
  settings.max_block_size = 1024;
  settings.default_timeout = 9;
  // reset_for_start runs on that non-default pair, as at a later start.
  reset_for_start(settings);
  apply_settings_text(std::string_view(reinterpret_cast<const char*>(data), size), "/srv/default", log, settings);
  // The summary is logged too, so its formatting meets whatever the text set.
  log_settings_summary(settings, log);

  // Each bound from tftp/settings.h must hold after any text.
  bool ok = settings.listen.size() <= kMaxListenAddresses && !settings.homes.empty() &&
            settings.homes.size() <= kMaxHomeEntries && settings.clients.size() <= kMaxClientRanges &&
            settings.max_block_size >= kMinBlockSize && settings.max_block_size <= kMaxBlockSize &&
            settings.default_timeout >= 1 && settings.default_timeout <= 255 && settings.max_upload_mib >= 1 &&
            settings.max_upload_mib <= kMostUploadMib && settings.max_files_per_client >= 1 &&
            settings.max_files_per_client <= kMostFilesPerClient;
  const bool aliases = settings.has_aliases();
  for (const auto& home : settings.homes) {
    ok = ok && home.path.size() <= kMaxPathLength && !home.path.empty() && home.path.back() == '/';
    // Either every home has an alias or none does, matching has_aliases.
    ok = ok && home.alias.size() <= kMaxAliasLength && home.alias.empty() != aliases;
    ok = ok && home.alias.find_first_of("/\\<>.") == std::string::npos;
  }
  // Without aliases exactly one home is left.
  if (!aliases) ok = ok && settings.homes.size() == 1;
  for (const auto& listen : settings.listen) ok = ok && listen.port != 0 && listen.address.s_addr != 0;
  // Client ranges never start at zero, never run backwards and never end at all ones.
  for (const auto& range : settings.clients) ok = ok && range.first != 0 && range.first <= range.last && range.last != 0xffffffffu;
  // abort makes the fuzzer keep the input as a crash.
  if (!ok) std::abort();
  return 0;
}
