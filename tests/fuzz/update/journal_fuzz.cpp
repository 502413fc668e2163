/*
 * Parses arbitrary text as an update journal and, when one results, asks unfinished about each of
 * its cameras.
 */
#include <cstdint>
#include <string_view>

#include "update/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = brenvik::update::parse_journal(std::string_view(reinterpret_cast<const char*>(data), size));
  if (parsed.journal)
    for (const auto& camera : parsed.journal->cameras) (void)brenvik::update::unfinished(*parsed.journal, camera);
  return 0;
}
