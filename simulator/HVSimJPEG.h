// Small, valid JPEG pictures for the simulator's live view, thumbnails and captures.
#pragma once

#include <cstdint>
#include <vector>

namespace HVSimJPEG {

// A baseline JPEG of the given size whose picture (a moving gradient) depends on
// `frame`, so that successive live-view frames differ.
std::vector<uint8_t> encode(int width, int height, uint64_t frame);

// A picture as a camera takes it: a colour field that changes with `shot` and the shot
// number in large digits across its middle, so that a viewer tells the shots apart.
// Quality 85; about 100 KiB at 1600x1200.
std::vector<uint8_t> picture(int width, int height, uint64_t shot);

// True when libjpeg decodes the bytes without an error; gives the picture size.
bool decodes(const std::vector<uint8_t> &jpeg, int *width = nullptr, int *height = nullptr);

}  // namespace HVSimJPEG
