// Why a value could not be written as a message: a live-view frame offered as an
// event, or a double that is not finite. Thread-safe as a value.
#pragma once

#include <exception>
#include <string>
#include <vector>

class HVTetherEncodingError : public std::exception {
 public:
  HVTetherEncodingError(std::vector<std::string> codingPath, std::string description)
      : codingPath_(std::move(codingPath)), description_(std::move(description)) {}

  // Where in the message the value sits (array elements as "Index N"); empty at the top.
  const std::vector<std::string> &codingPath() const { return codingPath_; }
  const std::string &description() const { return description_; }
  const char *what() const noexcept override { return description_.c_str(); }

 private:
  std::vector<std::string> codingPath_;
  std::string description_;
};
