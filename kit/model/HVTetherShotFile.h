// Classification of the files a shot produces, by extension, for the host
// application. Thread-safe: constants and pure functions.
#pragma once

#include <array>
#include <string>
#include <string_view>

struct HVTetherShotFile {
  // Lower-case extensions.
  static constexpr std::array<std::string_view, 2> jpegExtensions = {"jpg", "jpeg"};
  static constexpr std::array<std::string_view, 3> heifExtensions = {"hif", "heif", "heic"};
  static constexpr std::array<std::string_view, 8> videoExtensions = {"mp4",  "mov", "m4v", "mts",
                                                                      "m2ts", "mxf", "avi", "xml"};

  // The JPEG that accompanies a RAW file.
  static bool isRawSecondary(std::string_view fileName);
  static bool isHEIF(std::string_view fileName);
  static bool isVideo(std::string_view fileName);

  // The text after the last "." of the last path component, in its own letter case;
  // empty when there is none.
  static std::string extension(std::string_view fileName);
  // The name without "." and its extension; the name itself when it has no extension.
  static std::string deletingExtension(std::string_view fileName);
};
