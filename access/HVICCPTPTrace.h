// The PTP trace switch of the pass-through transport, decided once per process: on
// when the environment variable HALVO_ICC_TRACE is set (to any value, even empty), or
// when the marker file "Library/Application Support/Halvo/Tether/icc-trace" lies below
// the home directory or below its app container. Thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace HVICCPTPTrace {

inline constexpr const char *kEnvironmentVariable = "HALVO_ICC_TRACE";
inline constexpr const char *kMarkerFile = "Library/Application Support/Halvo/Tether/icc-trace";
inline constexpr const char *kContainerData = "Library/Containers/com.app.vorn.image.halvo/Data";

// The decision for a given environment value (nullopt: unset), home directory and
// file test; the process decision passes the real ones.
bool decide(const std::optional<std::string> &environmentValue, const std::string &home,
            const std::function<bool(const std::string &path)> &fileExists);

// The process-wide switch: decided on first use (and logged once), then fixed.
bool isOn();

// Whether HALVO_ICC_TRACE is set; read once per process (the transport's start reads
// it before any completion), then fixed.
bool environmentSet();

}  // namespace HVICCPTPTrace
