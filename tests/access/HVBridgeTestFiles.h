// The bundle's plug-in folders and a scratch download destination, shared by the
// bridge's tests.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/HVTestTemporary.h"

inline const std::string kCamlibs = std::string(HV_PLUGINS_DIR) + "/camlibs";
inline const std::string kIolibs = std::string(HV_PLUGINS_DIR) + "/iolibs";

// A file in the temporary folder, open for writing, removed with the object.
class TempFile {
 public:
  TempFile() { fd_ = HVTestTemporary::makeFile("hvbridge-download-", &path_); }
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;

  int fd() const { return fd_; }
  const std::string &path() const { return path_; }
  std::uint64_t size() const { return std::filesystem::file_size(path_); }
  std::string content() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::uint8_t> bytes() const {
    const std::string text = content();
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }

 private:
  int fd_ = -1;
  std::string path_;
};
