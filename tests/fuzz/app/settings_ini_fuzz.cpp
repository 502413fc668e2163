#include <string_view>

#include "app/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto document = brenvik::app::parse_ini(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)document.get("camera", "user", "admin");
  return 0;
}
