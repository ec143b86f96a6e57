// A camera that announced itself on the network. Thread-safe: a value.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "kit/model/HVTetherHash.h"

class HVJSONReader;

struct HVTetherAnnouncedCamera {
  std::string name;
  std::string host;
  int64_t port = 0;

  // name "@" host ":" port.
  std::string id() const;
  // The host without one trailing "." (a fully qualified name's root dot).
  std::string cleanHost() const;

  bool operator==(const HVTetherAnnouncedCamera &) const = default;
  std::size_t hashValue() const;

  static HVTetherAnnouncedCamera fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const;
};
