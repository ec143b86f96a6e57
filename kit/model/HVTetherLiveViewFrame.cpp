/*
 * Hashes a frame over the same five members that the defaulted equality compares, so equal frames
 * hash alike.
 */
#include "kit/model/HVTetherLiveViewFrame.h"

#include <string_view>

std::size_t HVTetherLiveViewFrame::hashValue() const {
  const std::string_view bytes(reinterpret_cast<const char *>(jpeg.data()), jpeg.size());
  return HVHasher()
      .combine(bytes)
      .combine(width)
      .combine(height)
      .combine(focusFrames)
      .combine(sequence)
      .finalize();
}
