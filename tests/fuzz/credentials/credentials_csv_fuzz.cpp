#include <cstddef>
#include <cstdint>
#include <string_view>

#include "credentials/credentials_csv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = brenvik::credentials::parse_credentials_csv(text);
  // every camera taken is keyed by a MAC in the normal form
  for (const auto& camera : parsed.cameras) {
    if (!brenvik::credentials::normalize_mac(camera.mac)) __builtin_trap();
  }
  return 0;
}
