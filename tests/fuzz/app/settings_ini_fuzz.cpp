#include <string_view>

#include "app/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto document = brenvik::app::parse_ini(text);
  (void)document.get("camera", "user", "admin");
  (void)brenvik::app::program_settings_of(text, "brenvik.conf");
  return 0;
}
