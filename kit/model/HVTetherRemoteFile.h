// A file on the camera, named by a handle that is opaque to the client and names
// the file in a later download, with the companion files of the same shot.
// Thread-safe: a value.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kit/model/HVTetherHash.h"
#include "kit/model/HVTetherJSON.h"

struct HVTetherRemoteFile {
  // A companion file of the same shot.
  struct Sidecar {
    std::string handle;
    std::string name;

    bool operator==(const Sidecar &) const = default;
    std::size_t hashValue() const;

    static Sidecar fromJSON(const HVJSONReader &reader);
    nlohmann::json toJSON() const;
  };

  std::string handle;
  std::string name;
  // Length in bytes.
  std::optional<int64_t> size;
  // Modification time on the camera; whole seconds on the wire.
  std::optional<HVTetherDate> date;
  std::vector<Sidecar> sidecars;

  bool operator==(const HVTetherRemoteFile &) const = default;
  std::size_t hashValue() const;

  // "handle", "name" and "sidecars" required; "size" and "date" optional.
  static HVTetherRemoteFile fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const;
};
