// The text of a USB vendor and product id pair, as lists, logs and messages show
// it. Pure; callable from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace HVTetherUSBID {

// "054c:0d1a": both ids cut to 16 bits, four lower-case hexadecimal digits each.
std::string text(int64_t vendor, int64_t product);

}  // namespace HVTetherUSBID
