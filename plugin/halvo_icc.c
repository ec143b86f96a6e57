/*
 * The halvo_icc port library: registration, the transport lookup, the port list and
 * the port operations other than the byte stream (halvo_icc_stream.c). libgphoto2's
 * port layer loads it from its iolibs folder; the service registers its transport
 * table after loading it, or the module finds the table by name in the process.
 */
#define _GNU_SOURCE /* RTLD_DEFAULT */ /* NOLINT(bugprone-reserved-identifier) */
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plugin/halvo_icc_port.h"

/* The registered table, and the table found by name. Either may be written while
 * another thread's port reads them (a registration racing a first lookup), so both
 * are atomic: a reader sees a whole pointer, and what it points to was written before
 * the pointer was published (release, acquire). */
static _Atomic(const halvo_icc_transport *) halvo_icc_registered;
static _Atomic(const halvo_icc_transport *) halvo_icc_cached;

void halvo_icc_register_transport(const halvo_icc_transport *transport) {
  if (transport == NULL) {
    /* Unregistering also forgets a table found by name: the next lookup asks the
     * process again instead of handing out a table that may be on its way out. */
    atomic_store_explicit(&halvo_icc_registered, NULL, memory_order_release);
    atomic_store_explicit(&halvo_icc_cached, NULL, memory_order_release);
    return;
  }
  if (transport->version != HALVO_ICC_TRANSPORT_VERSION) {
    gp_log(GP_LOG_ERROR, HALVO_ICC_LOG_DOMAIN, "transport of version %u refused (expected %u)",
           transport->version, HALVO_ICC_TRANSPORT_VERSION);
    return;
  }
  atomic_store_explicit(&halvo_icc_registered, transport, memory_order_release);
}

const halvo_icc_transport *halvo_icc_find_transport(void) {
  const halvo_icc_transport *registered =
      atomic_load_explicit(&halvo_icc_registered, memory_order_acquire);
  if (registered != NULL) return registered;
  const halvo_icc_transport *cached = atomic_load_explicit(&halvo_icc_cached, memory_order_acquire);
  if (cached != NULL) return cached;
  void *symbol = dlsym(RTLD_DEFAULT, HALVO_ICC_TRANSPORT_SYMBOL);
  if (symbol == NULL) return NULL;
  halvo_icc_transport_v1_fn lookup;
  memcpy(&lookup, &symbol, sizeof lookup); /* object pointer to function pointer */
  const halvo_icc_transport *transport = lookup();
  if (transport == NULL || transport->version != HALVO_ICC_TRANSPORT_VERSION) {
    gp_log(GP_LOG_ERROR, HALVO_ICC_LOG_DOMAIN, "transport table missing or of another version");
    return NULL;
  }
  /* Two first lookups store the same table: the process exports one. */
  atomic_store_explicit(&halvo_icc_cached, transport, memory_order_release);
  return transport;
}

/* Accepts "usb:ICC," followed by ASCII digits only, of a value that fits 32 bits: no
 * blanks, no sign, no value that would wrap to another camera's id. */
static int halvo_icc_parse_path(const char *path, uint32_t *id) {
  const size_t prefix_length = sizeof HALVO_ICC_PATH_PREFIX - 1;
  if (path == NULL || strncmp(path, HALVO_ICC_PATH_PREFIX, prefix_length) != 0) return 0;
  const char *digits = path + prefix_length;
  if (*digits == '\0') return 0;
  uint64_t value = 0;
  for (const char *c = digits; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return 0;
    value = value * 10 + (uint64_t)(*c - '0');
    if (value > UINT32_MAX) return 0;
  }
  *id = (uint32_t)value;
  return 1;
}

int halvo_icc_timeout(const GPPort *port) {
  return port->timeout > 0 ? port->timeout : HALVO_ICC_DEFAULT_TIMEOUT_MS;
}

/* Copies a record's name and makes sure it ends within its field, whatever the
 * transport wrote. */
static void halvo_icc_record_name(const halvo_icc_device_info *record,
                                  char name[HALVO_ICC_NAME_SIZE]) {
  memcpy(name, record->name, HALVO_ICC_NAME_SIZE);
  name[HALVO_ICC_NAME_SIZE - 1] = '\0';
}

GPPortType gp_port_library_type(void) {
  return GP_PORT_USB;
}

int gp_port_library_list(GPPortInfoList *list) {
  const halvo_icc_transport *transport = halvo_icc_find_transport();
  if (transport == NULL) {
    gp_log(GP_LOG_DEBUG, HALVO_ICC_LOG_DOMAIN,
           "no ImageCaptureCore transport in this process: no port");
    return GP_OK;
  }
  halvo_icc_device_info records[HALVO_ICC_MAX_CAMERAS];
  memset(records, 0, sizeof records);
  int total = transport->fill(records, HALVO_ICC_MAX_CAMERAS);
  if (total <= 0) return GP_OK;
  int count = total < HALVO_ICC_MAX_CAMERAS ? total : HALVO_ICC_MAX_CAMERAS;
  for (int i = 0; i < count; ++i) {
    if (!records[i].accepts_ptp) continue;
    char path[64];
    snprintf(path, sizeof path, HALVO_ICC_PATH_PREFIX "%u", records[i].id);
    char name[HALVO_ICC_NAME_SIZE];
    halvo_icc_record_name(&records[i], name);
    GPPortInfo info;
    if (gp_port_info_new(&info) < GP_OK) return GP_ERROR_NO_MEMORY;
    gp_port_info_set_type(info, GP_PORT_USB);
    gp_port_info_set_name(info, name[0] != '\0' ? name : "Camera (ImageCaptureCore)");
    gp_port_info_set_path(info, path);
    int result = gp_port_info_list_append(list, info);
    if (result < GP_OK) return result;
  }
  return GP_OK;
}

void halvo_icc_reset_command(halvo_icc_port_state *state) {
  state->command_length = 0;
  state->command_pending = 0;
  state->data_phase = 0;
  state->data_out_length = 0;
  state->data_out_expected = 0;
}

void halvo_icc_clear_queue(halvo_icc_port_state *state) {
  for (uint32_t i = 0; i < state->queue_count; ++i) {
    if (state->queue[i].lent != NULL) state->transport->free(state->queue[i].lent);
  }
  memset(state->queue, 0, sizeof state->queue);
  state->read_offset = 0;
  state->queue_count = 0;
}

static void halvo_icc_forget_open_capture(halvo_icc_port_state *state) {
  state->open_capture_active = 0;
  state->open_capture_camlib_tid = 0;
  state->open_capture_icc_tid = 0;
}

int halvo_icc_map_error(GPPort *port, int r, const char *action) {
  switch (r) {
    case HALVO_ICC_TIMEOUT:
      gp_port_set_error(port, "%s: the camera did not answer in time (ImageCaptureCore)", action);
      return GP_ERROR_TIMEOUT;
    case HALVO_ICC_GONE:
      gp_port_set_error(port, "%s: the camera is gone", action);
      return GP_ERROR_IO_USB_FIND;
    case HALVO_ICC_NOT_AUTHORIZED:
      gp_port_set_error(port, "%s: Halvo may not control cameras (Settings ▸ Privacy)", action);
      return GP_ERROR_IO_USB_CLAIM;
    case HALVO_ICC_NOT_STARTED:
      gp_port_set_error(port, "%s: called on the main thread", action);
      return GP_ERROR_BAD_PARAMETERS;
    case HALVO_ICC_NO_PTP:
      gp_port_set_error(port, "%s: the device does not accept PTP commands", action);
      return GP_ERROR_NOT_SUPPORTED;
    default:
      gp_port_set_error(port, "%s: ImageCaptureCore returned an error (%d)", action, r);
      return GP_ERROR_IO;
  }
}

static int halvo_icc_init(GPPort *port) {
  halvo_icc_port_state *state = calloc(1, sizeof *state);
  if (state == NULL) return GP_ERROR_NO_MEMORY;
  port->pl = state;
  /* The path is not set yet at init: libgphoto2 copies it in afterwards. */
  state->transport = halvo_icc_find_transport();
  return GP_OK;
}

static int halvo_icc_exit(GPPort *port) {
  halvo_icc_port_state *state = port->pl;
  if (state != NULL) {
    halvo_icc_clear_queue(state);
    free(state->data_out);
    free(state);
    port->pl = NULL;
  }
  return GP_OK;
}

static int halvo_icc_open(GPPort *port) {
  halvo_icc_port_state *state = port->pl;
  if (state == NULL || state->transport == NULL) {
    gp_port_set_error(port, "halvo_icc: no ImageCaptureCore transport in this process");
    return GP_ERROR_NOT_SUPPORTED;
  }
  uint32_t id;
  if (!halvo_icc_parse_path(port->settings.usb.port, &id)) {
    gp_port_set_error(port, "halvo_icc: %s is not an ImageCaptureCore port",
                      port->settings.usb.port);
    return GP_ERROR_BAD_PARAMETERS;
  }
  int r = state->transport->open(id, halvo_icc_timeout(port));
  if (r < 0) return halvo_icc_map_error(port, r, "Opening the camera");
  state->camera_id = id;
  state->is_open = 1;
  halvo_icc_forget_open_capture(state);
  halvo_icc_reset_command(state);
  halvo_icc_clear_queue(state);
  return GP_OK;
}

static int halvo_icc_close(GPPort *port) {
  halvo_icc_port_state *state = port->pl;
  if (state != NULL && state->is_open) {
    state->transport->close(state->camera_id);
    halvo_icc_reset_command(state);
    state->is_open = 0;
    halvo_icc_forget_open_capture(state);
    halvo_icc_clear_queue(state);
  }
  return GP_OK;
}

static int halvo_icc_answer_zero(GPPort *port) {
  (void)port;
  return GP_OK;
}

static int halvo_icc_clear_halt(GPPort *port, int endpoint) {
  (void)port;
  (void)endpoint;
  return GP_OK;
}

/* Finds the transport's record of the port's camera. */
static int halvo_icc_find_record(GPPort *port, halvo_icc_device_info *found) {
  halvo_icc_port_state *state = port->pl;
  uint32_t id;
  if (state == NULL || state->transport == NULL ||
      !halvo_icc_parse_path(port->settings.usb.port, &id)) {
    return 0;
  }
  halvo_icc_device_info records[HALVO_ICC_MAX_CAMERAS];
  memset(records, 0, sizeof records);
  int total = state->transport->fill(records, HALVO_ICC_MAX_CAMERAS);
  int count = total < HALVO_ICC_MAX_CAMERAS ? total : HALVO_ICC_MAX_CAMERAS;
  for (int i = 0; i < count; ++i) {
    if (records[i].id == id) {
      *found = records[i];
      return 1;
    }
  }
  return 0;
}

/* The endpoints of a PTP still-image interface, as libgphoto2's PTP driver expects. */
static void halvo_icc_set_usb_settings(GPPort *port) {
  port->settings.usb.inep = 0x81;
  port->settings.usb.outep = 0x02;
  port->settings.usb.intep = 0x83;
  port->settings.usb.config = 1;
  port->settings.usb.interface = 0;
  port->settings.usb.altsetting = 0;
  port->settings.usb.maxpacketsize = 512;
}

static int halvo_icc_find_device(GPPort *port, int vendor, int product) {
  halvo_icc_device_info record;
  if (!halvo_icc_find_record(port, &record) || record.vendor != vendor ||
      record.product != product) {
    return GP_ERROR_IO_USB_FIND;
  }
  halvo_icc_set_usb_settings(port);
  return GP_OK;
}

static int halvo_icc_find_device_by_class(GPPort *port, int class, int subclass, int protocol) {
  if (class != 6 || (subclass != 1 && subclass != -1) || (protocol != 1 && protocol != -1)) {
    return GP_ERROR_IO_USB_FIND;
  }
  halvo_icc_device_info record;
  if (!halvo_icc_find_record(port, &record) || !record.accepts_ptp) {
    return GP_ERROR_IO_USB_FIND;
  }
  halvo_icc_set_usb_settings(port);
  return GP_OK;
}

static int halvo_icc_msg_unsupported(GPPort *port, int request, int value, int index, char *bytes,
                                     int size) {
  (void)value;
  (void)index;
  (void)bytes;
  (void)size;
  gp_port_set_error(port,
                    "halvo_icc: USB control request 0x%x is not available through "
                    "ImageCaptureCore",
                    request);
  return GP_ERROR_NOT_SUPPORTED;
}

halvo_icc_port_operations *gp_port_library_operations(void) {
  halvo_icc_port_operations *ops = calloc(1, sizeof *ops);
  if (ops == NULL) return NULL;
  ops->init = halvo_icc_init;
  ops->exit = halvo_icc_exit;
  ops->open = halvo_icc_open;
  ops->close = halvo_icc_close;
  ops->read = halvo_icc_read;
  ops->check_int = halvo_icc_check_int;
  ops->write = halvo_icc_write;
  ops->update = halvo_icc_answer_zero;
  ops->find_device = halvo_icc_find_device;
  ops->find_device_by_class = halvo_icc_find_device_by_class;
  ops->clear_halt = halvo_icc_clear_halt;
  ops->msg_write = halvo_icc_msg_unsupported;
  ops->msg_read = halvo_icc_msg_unsupported;
  ops->msg_interface_write = halvo_icc_msg_unsupported;
  ops->msg_interface_read = halvo_icc_msg_unsupported;
  ops->msg_class_write = halvo_icc_msg_unsupported;
  ops->msg_class_read = halvo_icc_msg_unsupported;
  ops->reset = halvo_icc_answer_zero;
  return ops;
}
