// The camera files of one shot (a RAW file and its JPEG or HEIF companion) kept
// under one base name, for the host application. A plain value; not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kit/model/HVTetherJSON.h"

struct HVTetherCaptureGroup {
  struct Member {
    std::string cameraName;  // the file name as the camera gave it
    bool isRaw = false;

    // The camera name without its extension, lower-cased.
    std::string cameraBase() const;
    // The extension, lower-cased; empty when there is none.
    std::string ext() const;

    bool operator==(const Member &) const = default;
  };

  HVTetherCaptureGroup(std::string baseName, int64_t sequence, Member first, HVTetherDate openedAt)
      : baseName(std::move(baseName)),
        sequence(sequence),
        members{std::move(first)},
        openedAt(openedAt) {}

  bool hasRaw() const;
  bool hasNonRaw() const;
  bool isRawPlusJpeg() const { return hasRaw() && hasNonRaw(); }

  // The group's base name with the camera file's extension in its own letter case
  // ("Shoot_0007.RAF"), or the base name alone when the file has no extension.
  std::string fileName(std::string_view cameraName) const;

  bool operator==(const HVTetherCaptureGroup &) const = default;

  std::string baseName;  // the name the group's files are stored under
  int64_t sequence;      // the group's number as the application counts it
  std::vector<Member> members;
  HVTetherDate openedAt;
};
