/*
 * Formats two ids as fixed nine-character text by masking each to 16 bits.
 */
#include "kit/model/HVTetherUSBID.h"

#include <cstdio>

std::string HVTetherUSBID::text(int64_t vendor, int64_t product) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x:%04x", static_cast<unsigned>(vendor & 0xFFFF),
                static_cast<unsigned>(product & 0xFFFF));
  return text;
}
