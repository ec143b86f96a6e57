#!/usr/bin/env python3
"""Writes the binary seeds of the ipc_frame and plugin_stream targets into corpus/.

The JSON seeds of the other targets are written by hand. Run from anywhere; the files
are committed, so the build never runs this.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ----- ipc_frame: frame bodies (type, id, flags, length-prefixed fields) -------------

def body(kind, ident, flags, *fields):
    out = struct.pack("<BQB", kind, ident, flags)
    for field in fields:
        out += struct.pack("<I", len(field)) + field
    return out


write("ipc_frame", "request", body(1, 7, 0, b"ping", b'{"kind":"ping"}'))
write("ipc_frame", "download", body(2, 8, 1, b"h42"))
write("ipc_frame", "reply_ok", body(3, 7, 1, b'{"ok":true}'))
write("ipc_frame", "reply_failed",
      body(3, 7, 0, b"HVIPC", b"no reply", struct.pack("<q", -3)))
write("ipc_frame", "download_reply_ok", body(4, 8, 1))
write("ipc_frame", "event", body(5, 0, 0, b'{"type":"closed"}'))
write("ipc_frame", "live_view_frame", body(6, 0, 0, b"\xff\xd8\xff\xd9", b'{"sequence":1}'))


# ----- plugin_stream: scripts of steps (see fuzz_plugin_stream.cpp) ------------------
# Step bytes: 0 raw write, 1 command, 2 data phase, 3/4 read, 5 event poll, 6 queue a
# transaction answer, 7 queue an event, 8 close (and reopen).
# opcode(): a byte below 112 picks kCodes[byte % 7]: 0 OpenSession, 1 CloseSession,
# 2 TerminateOpenCapture, 3 InitiateOpenCapture, 4/5 the two control-device codes,
# 6 GetDeviceInfo; any other byte is followed by the code itself (u16).

def command(code_pick, tid, params=()):
    return bytes([1, len(params), code_pick]) + struct.pack("<I", tid) + b"".join(
        struct.pack("<I", p) for p in params)


def read(size):
    # size(): selector 2 then a u16
    return bytes([3, 2]) + struct.pack("<H", size)


def data_phase(payload, code_pick, tid):
    # payload length, payload, 1 = the true length, opcode, tid, split point
    return (bytes([2]) + struct.pack("<H", len(payload)) + payload + bytes([1, code_pick]) +
            struct.pack("<I", tid) + struct.pack("<H", len(payload) // 2))


def answer(data_kind, payload, code_pick=6, tid=0, params=0):
    # result 0; opcode; tid; data-in kind (0 none, 1 bare, 2 container, 3 empty); the
    # payload; response: params, type 3 (selector 1), OK (selector 1), tid, params,
    # no length overwrite (1), reported length = written (1)
    out = bytes([6, 0, code_pick]) + struct.pack("<I", tid) + bytes([data_kind])
    if data_kind in (1, 2):
        out += struct.pack("<H", len(payload)) + payload
    out += bytes([params, 1, 1]) + struct.pack("<I", tid) + b"\x01\x00\x00\x00" * params
    return out + bytes([1, 1])


def event(code, params=()):
    out = bytes([7, len(params), 1]) + struct.pack("<HI", code, 0)
    out += b"".join(struct.pack("<I", p) for p in params)
    return out + bytes([1, 2])  # no length overwrite; answer the true length


write("plugin_stream", "open_session", command(0, 1, (1,)) + read(512) + read(512))
write("plugin_stream", "get_device_info",
      answer(1, b"\x64\x00" * 40) + command(6, 2) + read(512) + read(512) + read(512))
write("plugin_stream", "data_in_container",
      answer(2, bytes(range(200)), tid=3) + command(6, 3) + read(64) + read(4096) + read(512))
write("plugin_stream", "data_out",
      command(6, 4, (0xd207,)) + data_phase(b"\x01\x02\x03\x04\x05\x06", 6, 4) + read(512))
write("plugin_stream", "control_device_short_value",
      command(4, 5, (0xd2c1,)) + data_phase(b"\x02", 4, 5) + read(512))
write("plugin_stream", "open_capture",
      answer(0, b"", code_pick=3, tid=77) + command(3, 6, (0, 0)) + read(512) +
      command(2, 7, (6,)) + read(512))
write("plugin_stream", "events",
      event(0x4002, (0x10001,)) + event(0xc201) + bytes([5, 1]) + bytes([5, 0, 6]) +
      bytes([5, 1]) + bytes([5, 1]))
write("plugin_stream", "close_reopen",
      command(6, 8) + bytes([8, 1]) + read(512) + command(6, 9) + read(512))
