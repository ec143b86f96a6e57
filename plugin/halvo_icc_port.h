/*
 * Internals of the halvo_icc port library, shared by its two source files and hidden
 * from everything outside the module (built with hidden visibility and a version
 * script). libgphoto2 drives one port from one thread at a time; the per-port state has
 * no lock. The two module-wide table pointers are atomic: written at registration and
 * by the first lookup, read by every port.
 */
#ifndef HALVO_ICC_PORT_H
#define HALVO_ICC_PORT_H

#include <stddef.h>
#include <stdint.h>

#include <gphoto2/gphoto2-port-info-list.h>
#include <gphoto2/gphoto2-port-log.h>
#include <gphoto2/gphoto2-port-result.h>
#include <gphoto2/gphoto2-port.h>

#include "halvo_icc/halvo_icc_path.h"
#include "halvo_icc/halvo_icc_transport.h"

#define HALVO_ICC_EXPORT __attribute__((visibility("default")))

/* The domain of every line this module writes through libgphoto2's log. */
#define HALVO_ICC_LOG_DOMAIN "halvo_icc"

/* Transport calls wait this long when the port has no time-out of its own. */
#define HALVO_ICC_DEFAULT_TIMEOUT_MS 10000

/* Records asked of the transport; cameras beyond them are never listed. */
#define HALVO_ICC_MAX_CAMERAS 16

/* PTP container limits. */
#define HALVO_ICC_HEADER_SIZE 12
#define HALVO_ICC_COMMAND_CAPACITY 32
#define HALVO_ICC_RESPONSE_CAPACITY 32
#define HALVO_ICC_EVENT_CAPACITY 64
#define HALVO_ICC_DATA_OUT_INITIAL 4096
/* A data-out phase beyond this is refused: the table's sizes are 32-bit. */
#define HALVO_ICC_DATA_OUT_LIMIT ((uint64_t)1 << 31)

/* One container the driver reads next: its first bytes held here, then a body that
 * lies in a data-in buffer of the transport, served from there without a copy and
 * handed back to the transport once read (or dropped). A download's chunks thus take
 * no memory of the port's own. */
typedef struct halvo_icc_container {
  uint8_t head[HALVO_ICC_RESPONSE_CAPACITY];
  uint32_t head_length;
  const uint8_t *body;
  uint64_t body_length;
  uint8_t *lent; /* the transport's buffer behind body, or null */
} halvo_icc_container;

/* The per-port state, owned by libgphoto2's port object (port->pl). */
struct _GPPortPrivateLibrary {
  const halvo_icc_transport *transport;
  uint32_t camera_id;
  uint32_t is_open;
  uint32_t open_capture_active;
  uint32_t open_capture_camlib_tid;
  uint32_t open_capture_icc_tid;
  uint8_t command[HALVO_ICC_COMMAND_CAPACITY];
  uint32_t command_length;
  uint32_t command_pending;
  uint32_t data_phase;
  uint8_t *data_out;
  uint64_t data_out_length;
  uint64_t data_out_capacity;
  uint64_t data_out_expected;   /* 0: no limit */
  halvo_icc_container queue[2]; /* a data container, then the response container */
  uint64_t read_offset;
  uint32_t queue_count;
};
typedef struct _GPPortPrivateLibrary halvo_icc_port_state;

/* libgphoto2's port-operations table. Debian installs no declaration of it, so the slot
 * order below is the ABI of libgphoto2_port 2.5.x; the loader's tests prove it. */
typedef struct halvo_icc_port_operations {
  int (*init)(GPPort *);
  int (*exit)(GPPort *);
  int (*open)(GPPort *);
  int (*close)(GPPort *);
  int (*read)(GPPort *, char *, int);
  int (*check_int)(GPPort *, char *, int, int);
  int (*write)(GPPort *, const char *, int);
  int (*update)(GPPort *);
  int (*get_pin)(GPPort *, GPPin, GPLevel *);
  int (*set_pin)(GPPort *, GPPin, GPLevel);
  int (*send_break)(GPPort *, int);
  int (*flush)(GPPort *, int);
  int (*find_device)(GPPort *, int, int);
  int (*find_device_by_class)(GPPort *, int, int, int);
  int (*clear_halt)(GPPort *, int);
  int (*msg_write)(GPPort *, int, int, int, char *, int);
  int (*msg_read)(GPPort *, int, int, int, char *, int);
  int (*msg_interface_write)(GPPort *, int, int, int, char *, int);
  int (*msg_interface_read)(GPPort *, int, int, int, char *, int);
  int (*msg_class_write)(GPPort *, int, int, int, char *, int);
  int (*msg_class_read)(GPPort *, int, int, int, char *, int);
  int (*seek)(GPPort *, int, int);
  int (*send_scsi_cmd)(GPPort *, int, char *, int, char *, int, char *, int);
  int (*reset)(GPPort *);
} halvo_icc_port_operations;

HALVO_ICC_STATIC_ASSERT(sizeof(halvo_icc_port_operations) == 24 * sizeof(void *),
                        "libgphoto2's operations table has 24 slots");
HALVO_ICC_STATIC_ASSERT(offsetof(halvo_icc_port_operations, reset) == 23 * sizeof(void *),
                        "reset is the last slot");

/* The exported surface (declared here so that the definitions are checked). */
HALVO_ICC_EXPORT void halvo_icc_register_transport(const halvo_icc_transport *transport);
HALVO_ICC_EXPORT GPPortType gp_port_library_type(void);
HALVO_ICC_EXPORT int gp_port_library_list(GPPortInfoList *list);
HALVO_ICC_EXPORT halvo_icc_port_operations *gp_port_library_operations(void);

/* The registered table, else the one found by name (cached), else null. */
const halvo_icc_transport *halvo_icc_find_transport(void);

/* Sets the port error for table result r of the step named by action and answers the
 * libgphoto2 result for it. */
int halvo_icc_map_error(GPPort *port, int r, const char *action);

/* Forgets both queued containers, handing their buffers back to the transport. */
void halvo_icc_clear_queue(halvo_icc_port_state *state);

/* Forgets the pending command and its data-out; the data-out buffer stays allocated. */
void halvo_icc_reset_command(halvo_icc_port_state *state);

/* The byte stream of libgphoto2's PTP driver (halvo_icc_stream.c). */
int halvo_icc_write(GPPort *port, const char *bytes, int size);
int halvo_icc_read(GPPort *port, char *buffer, int size);
int halvo_icc_check_int(GPPort *port, char *buffer, int size, int timeout);

/* The port's time-out for a transport call: its own when above 0, else the default. */
int halvo_icc_timeout(const GPPort *port);

#endif /* HALVO_ICC_PORT_H */
