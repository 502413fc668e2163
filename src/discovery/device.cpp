/*
 * Formats a camera's six MAC bytes as lowercase hex text in the two layouts that the list and the
 * MAC label show.
 */
#include "discovery/device.h"

#include <cstdio>

namespace brenvik::discovery {

std::string mac_list_text(const MacAddress& mac) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2x%.2x%.2x-%.2x%.2x%.2x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

std::string mac_label_text(const MacAddress& mac) {
  char text[20];
  std::snprintf(text, sizeof text, "%.2x-%.2x-%.2x-%.2x-%.2x-%.2x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

}  // namespace brenvik::discovery
