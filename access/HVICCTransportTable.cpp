// The C table that the port plug-in calls. Each operation forwards to the shared
// transport; no C++ exception crosses into the plug-in (an operation that meets one
// answers HALVO_ICC_FAILED, or nothing for close and free).
//
// halvo_icc_transport_v1 is exported so that a plug-in loaded without registration
// finds the table with dlsym in the whole process. An executable exports it only when
// linked with its symbols in the dynamic table: CMake's ENABLE_EXPORTS property (or
// -rdynamic / -Wl,--export-dynamic) on the program that links hv_access.
#include <cstdlib>

#include "access/HVICCPTPTransport.h"
#include "halvo_icc/halvo_icc_transport.h"

namespace {

int icc_table_fill(halvo_icc_device_info *records, int capacity) noexcept {
  try {
    return HVICCPTPTransport::shared().fill(records, capacity);
  } catch (...) {
    return HALVO_ICC_FAILED;
  }
}

int icc_table_open(uint32_t id, int timeout_ms) noexcept {
  try {
    return HVICCPTPTransport::shared().open(id, timeout_ms);
  } catch (...) {
    return HALVO_ICC_FAILED;
  }
}

void icc_table_close(uint32_t id) noexcept {
  try {
    HVICCPTPTransport::shared().close(id);
  } catch (...) {
  }
}

int icc_table_transact(uint32_t id, const uint8_t *command, uint32_t command_length,
                       const uint8_t *data_out, uint32_t data_out_length, uint8_t **data_in,
                       uint32_t *data_in_length, uint8_t *response, uint32_t response_capacity,
                       uint32_t *response_length, int timeout_ms) noexcept {
  try {
    return HVICCPTPTransport::shared().transact(id, command, command_length, data_out,
                                                data_out_length, data_in, data_in_length, response,
                                                response_capacity, response_length, timeout_ms);
  } catch (...) {
    return HALVO_ICC_FAILED;
  }
}

int icc_table_next_event(uint32_t id, uint8_t *buffer, uint32_t capacity, int timeout_ms) noexcept {
  try {
    return HVICCPTPTransport::shared().nextEvent(id, buffer, capacity, timeout_ms);
  } catch (...) {
    return HALVO_ICC_FAILED;
  }
}

void icc_table_free(void *buffer) noexcept {
  try {
    HVICCPTPTransport::releaseDataIn(buffer);
  } catch (...) {
  }
}

constexpr halvo_icc_transport kTable = {
    HALVO_ICC_TRANSPORT_VERSION,
    0,
    icc_table_fill,
    icc_table_open,
    icc_table_close,
    icc_table_transact,
    icc_table_next_event,
    icc_table_free,
};

}  // namespace

extern "C" __attribute__((visibility("default"), used)) const halvo_icc_transport *
halvo_icc_transport_v1(void) {
  return &kTable;
}
