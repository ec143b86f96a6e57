/*
 * The PTP-over-USB byte stream of libgphoto2's PTP driver, emulated on whole
 * transactions: write collects the command container and its data-out phase, the first
 * read after a command runs the transaction through the transport table and then serves
 * a data container and a response container, and check_int hands out one event
 * container per call. The camera framework numbers transactions itself, so everything
 * served carries the driver's own transaction id. One port, one thread at a time.
 */
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include "plugin/halvo_icc_port.h"

/* The codes this module reads: a C mirror of the operation and response codes of
 * platform/HVPTPCodes.h, which the service, the simulator and the tests share. */
enum {
  PTP_TYPE_COMMAND = 1,
  PTP_TYPE_DATA = 2,
  PTP_TYPE_RESPONSE = 3,
  PTP_TYPE_EVENT = 4,
  PTP_OC_OPEN_SESSION = 0x1002,
  PTP_OC_CLOSE_SESSION = 0x1003,
  PTP_OC_TERMINATE_OPEN_CAPTURE = 0x1018,
  PTP_OC_INITIATE_OPEN_CAPTURE = 0x101C,
  PTP_OC_SONY_SET_CONTROL_DEVICE_A = 0x9205,
  PTP_OC_SONY_SET_CONTROL_DEVICE_B = 0x9207,
  PTP_RC_OK = 0x2001
};

static uint16_t get16(const uint8_t *p) {
  return (uint16_t)(p[0] | (p[1] << 8));
}

static uint32_t get32(const uint8_t *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static void put16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

static void put32(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

static void put_header(uint8_t *p, uint32_t length, uint16_t type, uint16_t code, uint32_t tid) {
  put32(p, length);
  put16(p + 4, type);
  put16(p + 6, code);
  put32(p + 8, tid);
}

static int halvo_icc_is_open(const GPPort *port) {
  const halvo_icc_port_state *state = port->pl;
  return state != NULL && state->is_open;
}

/* Appends to the data-out buffer, which starts at 4096 bytes and doubles as needed. A
 * phase beyond the 32-bit sizes of the table is refused, and so is one that cannot be
 * allocated; either way the command is given up, so that the stream restarts cleanly at
 * the driver's next command. */
static int halvo_icc_append_out(GPPort *port, halvo_icc_port_state *state, const uint8_t *bytes,
                                uint64_t count) {
  if (count == 0) return GP_OK;
  uint64_t needed = state->data_out_length + count;
  if (needed > HALVO_ICC_DATA_OUT_LIMIT) {
    gp_port_set_error(port, "halvo_icc: data-out phase of more than %" PRIu64 " bytes refused",
                      HALVO_ICC_DATA_OUT_LIMIT);
    halvo_icc_reset_command(state);
    return GP_ERROR_IO;
  }
  if (needed > state->data_out_capacity) {
    uint64_t capacity =
        state->data_out_capacity > 0 ? state->data_out_capacity : HALVO_ICC_DATA_OUT_INITIAL;
    while (capacity < needed)
      capacity *= 2;
    uint8_t *grown = realloc(state->data_out, (size_t)capacity);
    if (grown == NULL) {
      halvo_icc_reset_command(state);
      return GP_ERROR_NO_MEMORY;
    }
    state->data_out = grown;
    state->data_out_capacity = capacity;
  }
  memcpy(state->data_out + state->data_out_length, bytes, (size_t)count);
  state->data_out_length = needed;
  return GP_OK;
}

int halvo_icc_write(GPPort *port, const char *data, int size) {
  if (!halvo_icc_is_open(port)) return GP_ERROR_IO_WRITE;
  if (size <= 0) return 0;
  halvo_icc_port_state *state = port->pl;
  const uint8_t *bytes = (const uint8_t *)data;

  if (state->data_phase) {
    /* Raw payload: whatever goes beyond the announced length is dropped. */
    uint64_t take = (uint64_t)size;
    if (state->data_out_expected != 0) {
      uint64_t room = state->data_out_expected > state->data_out_length
                          ? state->data_out_expected - state->data_out_length
                          : 0;
      if (take > room) take = room;
    }
    int r = halvo_icc_append_out(port, state, bytes, take);
    return r < 0 ? r : size;
  }

  if (size < HALVO_ICC_HEADER_SIZE) {
    gp_port_set_error(port, "halvo_icc: short container (%d bytes)", size);
    return GP_ERROR_IO_WRITE;
  }
  uint16_t type = get16(bytes + 4);
  if (type == PTP_TYPE_COMMAND) {
    if (size > HALVO_ICC_COMMAND_CAPACITY) {
      gp_port_set_error(port, "halvo_icc: command container of %d bytes", size);
      return GP_ERROR_IO_WRITE;
    }
    /* Unread containers of an earlier command are discarded. */
    halvo_icc_reset_command(state);
    halvo_icc_clear_queue(state);
    memcpy(state->command, bytes, (size_t)size);
    state->command_length = (uint32_t)size;
    state->command_pending = 1;
    return size;
  }
  if (type == PTP_TYPE_DATA && state->command_pending) {
    uint32_t length = get32(bytes);
    state->data_phase = 1;
    state->data_out_expected =
        length >= HALVO_ICC_HEADER_SIZE ? (uint64_t)length - HALVO_ICC_HEADER_SIZE : 0;
    state->data_out_length = 0;
    int r = halvo_icc_append_out(port, state, bytes + HALVO_ICC_HEADER_SIZE,
                                 (uint64_t)size - HALVO_ICC_HEADER_SIZE);
    return r < 0 ? r : size;
  }
  gp_port_set_error(port, "halvo_icc: unexpected container type %u", (unsigned)type);
  return GP_ERROR_IO_WRITE;
}

/* Queues a container whose first length bytes (at most HALVO_ICC_RESPONSE_CAPACITY) the
 * caller fills; it has no body. */
static uint8_t *halvo_icc_queue_container(halvo_icc_port_state *state, uint32_t length) {
  halvo_icc_container *container = &state->queue[state->queue_count++];
  memset(container, 0, sizeof *container);
  container->head_length = length;
  return container->head;
}

/* Queues a data container of the driver's transaction first, its payload served from the
 * transaction's data-in, which is a whole data container of the transaction or bare
 * payload. Answers 0 or a libgphoto2 result; the transport's buffer is handed back at
 * once when it is not queued. */
static int halvo_icc_queue_data_in(GPPort *port, halvo_icc_port_state *state, uint8_t *data_in,
                                   uint32_t data_in_length, uint16_t opcode, uint32_t tid) {
  const uint8_t *payload = data_in;
  uint64_t payload_length = data_in_length;
  if (data_in_length >= HALVO_ICC_HEADER_SIZE && get32(data_in) == data_in_length &&
      get16(data_in + 4) == PTP_TYPE_DATA && get16(data_in + 6) == opcode) {
    payload += HALVO_ICC_HEADER_SIZE;
    payload_length -= HALVO_ICC_HEADER_SIZE;
  }
  uint64_t container_length = payload_length + HALVO_ICC_HEADER_SIZE;
  if (payload_length == 0) {
    /* No data phase to serve. */
    state->transport->free(data_in);
    return GP_OK;
  }
  if (container_length > UINT32_MAX) {
    /* The length field could not say it: libgphoto2 would read it as "until a short
     * packet" and could take a partial object for a whole one. */
    gp_port_set_error(port,
                      "halvo_icc: data-in of %" PRIu64
                      " bytes for PTP 0x%04x does not fit "
                      "one container",
                      payload_length, (unsigned)opcode);
    state->transport->free(data_in);
    return GP_ERROR_IO;
  }
  halvo_icc_container *container = &state->queue[state->queue_count];
  put_header(halvo_icc_queue_container(state, HALVO_ICC_HEADER_SIZE), (uint32_t)container_length,
             PTP_TYPE_DATA, opcode, tid);
  container->body = payload;
  container->body_length = payload_length;
  container->lent = data_in;
  return GP_OK;
}

/* Runs the pending command through the transport and queues what the driver reads
 * next. Answers 0 or a libgphoto2 result; the command is consumed either way. */
static int halvo_icc_transact(GPPort *port, halvo_icc_port_state *state) {
  uint16_t opcode = get16(state->command + 6);
  uint32_t tid = get32(state->command + 8);

  if (opcode == PTP_OC_OPEN_SESSION || opcode == PTP_OC_CLOSE_SESSION) {
    /* The camera framework holds the session itself. */
    halvo_icc_reset_command(state);
    uint8_t *response = halvo_icc_queue_container(state, HALVO_ICC_HEADER_SIZE);
    put_header(response, HALVO_ICC_HEADER_SIZE, PTP_TYPE_RESPONSE, PTP_RC_OK, tid);
    state->read_offset = 0;
    return GP_OK;
  }

  int replaced_reference = 0;
  if (opcode == PTP_OC_TERMINATE_OPEN_CAPTURE && state->command_length >= 16 &&
      state->open_capture_active && get32(state->command + 12) == state->open_capture_camlib_tid) {
    gp_log(GP_LOG_DEBUG, HALVO_ICC_LOG_DOMAIN,
           "TerminateOpenCapture reference %u -> ImageCaptureCore %u",
           state->open_capture_camlib_tid, state->open_capture_icc_tid);
    put32(state->command + 12, state->open_capture_icc_tid);
    replaced_reference = 1;
  }

  static const uint8_t empty_phase[1] = {0};
  const uint8_t *out = NULL;
  uint32_t out_length = 0;
  if (state->data_phase) {
    out = state->data_out != NULL ? state->data_out : empty_phase;
    out_length = (uint32_t)state->data_out_length;
  }
  uint8_t widened[4] = {0, 0, 0, 0};
  if (opcode == PTP_OC_SONY_SET_CONTROL_DEVICE_A || opcode == PTP_OC_SONY_SET_CONTROL_DEVICE_B) {
    if (state->data_phase && out_length == 0) {
      gp_log(GP_LOG_ERROR, HALVO_ICC_LOG_DOMAIN,
             "PTP 0x%04x with an empty data phase: refused (no value packed)", (unsigned)opcode);
      gp_port_set_error(port, "halvo_icc: the camlib sent PTP 0x%04x without a value",
                        (unsigned)opcode);
      halvo_icc_reset_command(state);
      return GP_ERROR_BAD_PARAMETERS;
    }
    /* These take a 32-bit value; a shorter one goes out zero-extended. */
    if (out_length >= 1 && out_length <= 3) {
      memcpy(widened, out, out_length);
      out = widened;
      out_length = sizeof widened;
    }
  }

  uint8_t *data_in = NULL;
  uint32_t data_in_length = 0;
  uint8_t response[HALVO_ICC_RESPONSE_CAPACITY];
  memset(response, 0, sizeof response);
  uint32_t response_length = 0;
  int r = state->transport->transact(state->camera_id, state->command, state->command_length, out,
                                     out_length, &data_in, &data_in_length, response,
                                     HALVO_ICC_RESPONSE_CAPACITY, &response_length,
                                     halvo_icc_timeout(port));
  halvo_icc_reset_command(state);
  if (r < 0) return halvo_icc_map_error(port, r, "PTP command");

  if (data_in != NULL) {
    int queued = halvo_icc_queue_data_in(port, state, data_in, data_in_length, opcode, tid);
    if (queued < 0) {
      halvo_icc_clear_queue(state);
      return queued;
    }
  }

  uint32_t returned =
      response_length < HALVO_ICC_RESPONSE_CAPACITY ? response_length : HALVO_ICC_RESPONSE_CAPACITY;
  uint32_t length = returned >= HALVO_ICC_HEADER_SIZE ? get32(response) : 0;
  if (returned < HALVO_ICC_HEADER_SIZE || get16(response + 4) != PTP_TYPE_RESPONSE ||
      length < HALVO_ICC_HEADER_SIZE || length > returned) {
    gp_log(GP_LOG_ERROR, HALVO_ICC_LOG_DOMAIN,
           "PTP 0x%04x: no usable response container (%u bytes)", (unsigned)opcode, returned);
    gp_port_set_error(port, "halvo_icc: ImageCaptureCore sent no PTP response for 0x%04x",
                      (unsigned)opcode);
    halvo_icc_clear_queue(state);
    return GP_ERROR_IO_READ;
  }

  if (get16(response + 6) == PTP_RC_OK) {
    if (opcode == PTP_OC_INITIATE_OPEN_CAPTURE) {
      state->open_capture_active = 1;
      state->open_capture_camlib_tid = tid;
      state->open_capture_icc_tid = get32(response + 8);
    } else if (replaced_reference) {
      state->open_capture_active = 0;
      state->open_capture_camlib_tid = 0;
      state->open_capture_icc_tid = 0;
    }
  }

  uint8_t *queued = halvo_icc_queue_container(state, length);
  memcpy(queued, response, length);
  put32(queued + 8, tid);
  state->read_offset = 0;
  return GP_OK;
}

int halvo_icc_read(GPPort *port, char *buffer, int size) {
  if (!halvo_icc_is_open(port)) return GP_ERROR_IO_READ;
  if (size <= 0) return 0;
  halvo_icc_port_state *state = port->pl;
  if (state->queue_count == 0) {
    if (!state->command_pending) return GP_ERROR_TIMEOUT;
    int r = halvo_icc_transact(port, state);
    if (r < 0) return r;
  }
  /* One container per read at most. */
  halvo_icc_container *container = &state->queue[0];
  uint64_t length = container->head_length + container->body_length;
  uint64_t rest = length - state->read_offset;
  uint64_t count = (uint64_t)size < rest ? (uint64_t)size : rest;
  uint64_t copied = 0;
  if (state->read_offset < container->head_length) {
    copied = container->head_length - state->read_offset;
    if (copied > count) copied = count;
    memcpy(buffer, container->head + state->read_offset, (size_t)copied);
  }
  if (copied < count) {
    uint64_t from = state->read_offset + copied - container->head_length;
    memcpy(buffer + copied, container->body + from, (size_t)(count - copied));
  }
  state->read_offset += count;
  if (state->read_offset == length) {
    if (container->lent != NULL) state->transport->free(container->lent);
    state->queue[0] = state->queue[1];
    memset(&state->queue[1], 0, sizeof state->queue[1]);
    state->queue_count--;
    state->read_offset = 0;
  }
  return (int)count;
}

int halvo_icc_check_int(GPPort *port, char *buffer, int size, int timeout) {
  if (!halvo_icc_is_open(port)) return GP_ERROR_IO_READ;
  /* libgphoto2 asks with no room after taking the first part of a long event; taking
   * an event now would lose it. */
  if (size <= 0) return 0;
  halvo_icc_port_state *state = port->pl;
  uint8_t event[HALVO_ICC_EVENT_CAPACITY];
  memset(event, 0, sizeof event);
  int r = state->transport->next_event(state->camera_id, event, sizeof event, timeout);
  if (r == 0 || r == HALVO_ICC_TIMEOUT) return GP_ERROR_TIMEOUT;
  if (r < 0) return halvo_icc_map_error(port, r, "PTP event");
  uint32_t m = (uint32_t)r < sizeof event ? (uint32_t)r : (uint32_t)sizeof event;
  if (m >= HALVO_ICC_HEADER_SIZE && get16(event + 4) == PTP_TYPE_EVENT && get32(event) == m) {
    int count = (int)m < size ? (int)m : size;
    memcpy(buffer, event, (size_t)count);
    return count;
  }
  gp_log(GP_LOG_ERROR, HALVO_ICC_LOG_DOMAIN,
         "event of %u bytes is not a PTP event container: dropped", m);
  return GP_ERROR_TIMEOUT;
}
