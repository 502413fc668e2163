#include <string_view>

#include "app/paths.h"
#include "app/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto document = brenvik::app::parse_ini(text);
  (void)document.get("camera", "user", "admin");
  (void)brenvik::app::program_settings_of(text, "brenvik.conf");
  // the user's folder list is read at each Export and Import: the same text as a user-dirs file
  (void)brenvik::app::documents_from_user_dirs(text, "/home/op");
  return 0;
}
