// The guarantee the kit's decoders are fuzzed for: any bytes either read as a record
// or fail with an HVTetherDecodingError that says why (any other exception escapes and
// is reported as a crash), and a record that was read writes a form that reads back
// as the same record and writes the same text again. A record whose double is not
// finite (JSON's 1e999) may refuse to be written, as the service expects.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "kit/model/HVTetherXPCEnvelope.h"
#include "tests/fuzz/HVFuzzCheck.h"

template <class T>
void hvFuzzKitRoundTrip(std::string_view bytes) {
  using Envelope = HVTetherXPCEnvelope;
  std::optional<T> decoded;
  try {
    decoded.emplace(Envelope::decode<T>(bytes));
  } catch (const HVTetherDecodingError &error) {
    HV_FUZZ_CHECK(!error.description().empty(), "a decoding error without a description");
    return;
  }
  std::string written;
  try {
    written = Envelope::encode(*decoded);
  } catch (const HVTetherEncodingError &error) {
    HV_FUZZ_CHECK(!error.description().empty(), "an encoding error without a description");
    return;
  }
  std::optional<T> again;
  try {
    again.emplace(Envelope::decode<T>(written));
  } catch (const HVTetherDecodingError &error) {
    HV_FUZZ_CHECK(false, "the written form does not read back (%s): %s", error.what(),
                  written.c_str());
  }
  if constexpr (std::equality_comparable<T>) {
    HV_FUZZ_CHECK(*again == *decoded, "the record read back differs: %s", written.c_str());
  }
  const std::string rewritten = Envelope::encode(*again);
  HV_FUZZ_CHECK(rewritten == written, "the written form changes on a second round: %s\n%s",
                written.c_str(), rewritten.c_str());
}
