// The one error value of the service's contract with the host application: what the
// driver and the service front throw, what a failed reply and a failed widget write
// carry. Its description (what()) is exactly its message.
// Thread-safe as a value: concurrent const use needs no synchronisation.
#pragma once

#include <cstddef>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "kit/model/HVTetherHash.h"
#include "kit/model/HVTetherJSON.h"

class HVTetherError : public std::exception {
 public:
  // The class of failure; it travels as the case name.
  enum class Code {
    notBuiltIn,
    notAvailable,
    busy,
    notSupported,
    invalidValue,
    disconnected,
    serviceStopped,
    timeout,
    failed,
  };

  static constexpr std::string_view kKeyCode = "code";
  static constexpr std::string_view kKeyMessage = "message";

  HVTetherError(Code code, std::string message) : code(code), message(std::move(message)) {}

  // The case name ("notAvailable"), and back; letter case counts.
  static std::string_view rawValue(Code code);
  static std::optional<Code> codeFromRawValue(std::string_view text);

  // Exactly the message: there is no failure reason or recovery text beside it.
  const char *what() const noexcept override { return message.c_str(); }
  const std::string &localizedDescription() const { return message; }

  bool operator==(const HVTetherError &other) const {
    return code == other.code && message == other.message;
  }
  std::size_t hashValue() const;

  static HVTetherError fromJSON(const HVJSONReader &reader);
  nlohmann::json toJSON() const;

  Code code;
  std::string message;
};

// A "code" whose text names no case fails as corrupted data.
template <>
struct HVJSONCoding<HVTetherError::Code> {
  static HVTetherError::Code decode(const HVJSONReader &reader);
  static nlohmann::json encode(HVTetherError::Code code) {
    return std::string(HVTetherError::rawValue(code));
  }
};
