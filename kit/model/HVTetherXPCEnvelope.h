// The message format between the host application and the camera service: request
// kinds, the request, the reply with its ping record, the frame info that travels
// beside each live-view JPEG, and the one JSON configuration every message is
// written and read with. Thread-safe: records are plain values, and every encode
// and decode call works on its own state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "kit/model/HVTetherBackendID.h"
#include "kit/model/HVTetherEncodingError.h"
#include "kit/model/HVTetherHash.h"
#include "kit/model/HVTetherJSON.h"

struct HVTetherXPCEnvelope {
  // What a request asks the service to do; it travels as the case name.
  class Kind {
   public:
    // In case order, which is also the order of allCases().
    enum Value : std::uint8_t {
      ping,
      cameras,
      open,
      close,
      capture,
      autofocus,
      properties,
      setProperty,
      startLiveView,
      stopLiveView,
      models,
      widgets,
      getWidget,
      setWidget,
    };

    constexpr Kind(Value value) : value_(value) {}
    constexpr Value value() const { return value_; }
    static const std::array<Kind, 14> &allCases();

    std::string_view rawValue() const;
    // Exact and case-sensitive: "Open" names no kind.
    static std::optional<Kind> fromRawValue(std::string_view rawValue);

    // JSON: the raw value; an unknown text fails as data corrupted.
    static Kind fromJSON(const HVJSONReader &reader);
    nlohmann::json toJSON() const { return std::string(rawValue()); }

    std::size_t hashValue() const { return std::hash<int>{}(value_); }
    constexpr bool operator==(const Kind &) const = default;

   private:
    Value value_;
  };

  // What "ping" answers: the back end and the library and service versions.
  struct Ping {
    HVTetherBackendID backend = HVTetherBackendID::gphoto2();
    bool sdkBuiltIn = false;
    std::optional<std::string> libraryVersion;
    std::string serviceVersion;
    std::optional<std::string> note;

    bool operator==(const Ping &) const = default;
    std::size_t hashValue() const;
    static Ping fromJSON(const HVJSONReader &reader);
    nlohmann::json toJSON() const;
  };

  // Any record with a JSON form, as compact JSON with the keys of every object in
  // byte order and dates in whole UTC seconds. Throws HVTetherEncodingError for a
  // value that has no message form (a live-view frame event) and for a double that
  // is not finite. Text that is not valid UTF-8 (camera labels and file names come
  // from the camera) is written with each bad sequence replaced by U+FFFD.
  template <class T>
  static std::string encode(const T &value) {
    return encodeJSON(HVJSONCoding<T>::encode(value));
  }
  // Reads a record from JSON bytes; throws HVTetherDecodingError.
  template <class T>
  static T decode(std::string_view bytes) {
    return hvDecodeJSON<T>(bytes);
  }

  // The last step of encode: checks the doubles and writes the text.
  static std::string encodeJSON(const nlohmann::json &message);
};
