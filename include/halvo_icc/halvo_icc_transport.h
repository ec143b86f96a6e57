/*
 * The C meeting point of the service's pass-through transport and the halvo_icc port
 * library: one versioned table of function pointers and one fixed-size camera record.
 * The two sides are built apart and meet only at run time (registration or a lookup of
 * halvo_icc_transport_v1 by name), so the layout below is an ABI: every offset and size
 * is checked at compile time. Plain C, usable from C and C++.
 *
 * Conventions: every table operation that answers an int answers 0 (or, for fill and
 * next_event, a count or a length) on success and one of the negative
 * halvo_icc_result values on failure. close and free answer nothing. The table may be
 * called from any thread except the transport's own, where the waiting operations
 * answer HALVO_ICC_NOT_STARTED.
 */
#ifndef HALVO_ICC_TRANSPORT_H
#define HALVO_ICC_TRANSPORT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define HALVO_ICC_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define HALVO_ICC_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

/* The only table version this header describes. */
#define HALVO_ICC_TRANSPORT_VERSION 1u

/* Bytes of the name field of a camera record, terminating zero included. */
#define HALVO_ICC_NAME_SIZE 128

/* Exported symbol names, for dlsym. */
#define HALVO_ICC_TRANSPORT_SYMBOL "halvo_icc_transport_v1"
#define HALVO_ICC_REGISTER_SYMBOL "halvo_icc_register_transport"

/* Results of the table operations. */
enum halvo_icc_result {
  HALVO_ICC_OK = 0,
  /* No answer in time: the session answer of an open, or a transaction's completion. */
  HALVO_ICC_TIMEOUT = -1,
  /* The camera is gone, or no camera has that id. */
  HALVO_ICC_GONE = -2,
  /* Control of cameras is not authorized. */
  HALVO_ICC_NOT_AUTHORIZED = -3,
  /* The camera framework reported an error, the session is not open, or no memory for
   * the data-in buffer. */
  HALVO_ICC_FAILED = -4,
  /* The transport is not started, or the call came on the transport's own thread. */
  HALVO_ICC_NOT_STARTED = -5,
  /* The device does not accept PTP commands. */
  HALVO_ICC_NO_PTP = -6
};

/* One camera of the transport. A record is zeroed before it is filled; 140 bytes. */
typedef struct halvo_icc_device_info {
  uint32_t id;                    /* camera id of the transport: from 1, never reused */
  uint16_t vendor;                /* USB vendor id */
  uint16_t product;               /* USB product id */
  int32_t accepts_ptp;            /* 1 when the camera accepts PTP commands, else 0 */
  char name[HALVO_ICC_NAME_SIZE]; /* UTF-8, zero-terminated, at most 127 bytes, rest zero */
} halvo_icc_device_info;

/* The transport table, version 1; 56 bytes. The service owns it for the life of the
 * process. */
typedef struct halvo_icc_transport {
  uint32_t version;  /* HALVO_ICC_TRANSPORT_VERSION */
  uint32_t reserved; /* zero */

  /* Writes up to capacity records (none when records is null) in camera order and
   * answers the total number of cameras. */
  int (*fill)(halvo_icc_device_info *records, int capacity);

  /* Opens the camera's session, waiting up to the time-out (at least 30 s). */
  int (*open)(uint32_t id, int timeout_ms);

  /* Closes the camera's session without waiting. */
  void (*close)(uint32_t id);

  /* One PTP transaction. command holds the command container (12 to 32 bytes);
   * data_out is the data-out payload or null. On success *data_in receives a buffer
   * (to be released with free) or null, *data_in_length its length, and response up
   * to response_capacity bytes of the response container with *response_length the
   * bytes written. */
  int (*transact)(uint32_t id, const uint8_t *command, uint32_t command_length,
                  const uint8_t *data_out, uint32_t data_out_length, uint8_t **data_in,
                  uint32_t *data_in_length, uint8_t *response, uint32_t response_capacity,
                  uint32_t *response_length, int timeout_ms);

  /* Takes the oldest queued PTP event into buffer (up to capacity bytes) and answers
   * its full length, or 0 when none came within the time-out. */
  int (*next_event)(uint32_t id, uint8_t *buffer, uint32_t capacity, int timeout_ms);

  /* Releases a data-in buffer that transact handed out. */
  void (*free)(void *buffer);
} halvo_icc_transport;

/* Exported by the service program: the one static table, the same pointer on every
 * call. */
const halvo_icc_transport *halvo_icc_transport_v1(void);
typedef const halvo_icc_transport *(*halvo_icc_transport_v1_fn)(void);

/* Exported by the halvo_icc port library: registers the table (a null table clears the
 * registration; a table of another version is refused and the old one kept). */
void halvo_icc_register_transport(const halvo_icc_transport *transport);
typedef void (*halvo_icc_register_transport_fn)(const halvo_icc_transport *transport);

HALVO_ICC_STATIC_ASSERT(sizeof(void *) == 8, "the table layout assumes 8-byte pointers");
HALVO_ICC_STATIC_ASSERT(offsetof(halvo_icc_device_info, id) == 0, "id at 0");
HALVO_ICC_STATIC_ASSERT(offsetof(halvo_icc_device_info, vendor) == 4, "vendor at 4");
HALVO_ICC_STATIC_ASSERT(offsetof(halvo_icc_device_info, product) == 6, "product at 6");
HALVO_ICC_STATIC_ASSERT(offsetof(halvo_icc_device_info, accepts_ptp) == 8, "accepts_ptp at 8");
HALVO_ICC_STATIC_ASSERT(offsetof(halvo_icc_device_info, name) == 12, "name at 12");
HALVO_ICC_STATIC_ASSERT(sizeof(halvo_icc_device_info) == 140, "device record of 140 bytes");
HALVO_ICC_STATIC_ASSERT(offsetof(halvo_icc_transport, version) == 0, "version at 0");
HALVO_ICC_STATIC_ASSERT(offsetof(halvo_icc_transport, reserved) == 4, "reserved at 4");
HALVO_ICC_STATIC_ASSERT(offsetof(halvo_icc_transport, fill) == 8, "fill at 8");
HALVO_ICC_STATIC_ASSERT(offsetof(halvo_icc_transport, open) == 16, "open at 16");
HALVO_ICC_STATIC_ASSERT(offsetof(halvo_icc_transport, close) == 24, "close at 24");
HALVO_ICC_STATIC_ASSERT(offsetof(halvo_icc_transport, transact) == 32, "transact at 32");
HALVO_ICC_STATIC_ASSERT(offsetof(halvo_icc_transport, next_event) == 40, "next_event at 40");
HALVO_ICC_STATIC_ASSERT(offsetof(halvo_icc_transport, free) == 48, "free at 48");
HALVO_ICC_STATIC_ASSERT(sizeof(halvo_icc_transport) == 56, "transport table of 56 bytes");

#ifdef __cplusplus
}
#endif

#endif /* HALVO_ICC_TRANSPORT_H */
