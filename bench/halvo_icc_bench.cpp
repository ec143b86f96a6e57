// The halvo_icc port library's byte stream, on its own: a fake transport table that
// answers at once, and libgphoto2_port driving the module from the bundle's iolibs
// folder with the PTP driver's read and write sizes. Figures: a download (data-in
// copied once into its container, then read in 512 KiB pieces), an upload (4096-byte
// writes gathered in the growing data-out buffer) and small transactions per second.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <gphoto2/gphoto2-port-info-list.h>
#include <gphoto2/gphoto2-port-result.h>
#include <gphoto2/gphoto2-port.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "halvo_icc/halvo_icc_transport.h"

namespace {

// The data-in the next transaction hands out, prepared outside the timed part.
uint8_t *nextDataIn = nullptr;
uint32_t nextDataInLength = 0;
std::vector<uint8_t> uploaded;

// Returns 1 as the device count even when records is null or capacity is 0, and writes a record
// only when there is room for it.
int fill(halvo_icc_device_info *records, int capacity) {
  if (records != nullptr && capacity >= 1) {
    records[0] = halvo_icc_device_info{};
    records[0].id = 1;
    records[0].accepts_ptp = 1;
    std::strcpy(records[0].name, "Bench");
  }
  return 1;
}

int openSession(uint32_t, int) {
  return 0;
}
void closeSession(uint32_t) {}

// Ownership of the prepared buffer passes out through dataIn, and both globals are cleared so that
// no later transaction hands out the same pointer. With nothing prepared, the caller gets null and
// length 0, as in the upload and small-transaction runs.
int transact(uint32_t, const uint8_t *command, uint32_t, const uint8_t *, uint32_t dataOutLength,
             uint8_t **dataIn, uint32_t *dataInLength, uint8_t *response, uint32_t,
             uint32_t *responseLength, int) {
  *dataIn = nextDataIn;
  *dataInLength = nextDataInLength;
  nextDataIn = nullptr;
  nextDataInLength = 0;
  benchmark::DoNotOptimize(dataOutLength);
  // A PTP response container, little-endian: length 12, type 3, code 0x2001 (OK), then the
  // transaction id echoed from bytes 8 to 11 of the command.
  const uint8_t ok[12] = {12,   0,    0,          0,          3,           0,
                          0x01, 0x20, command[8], command[9], command[10], command[11]};
  std::memcpy(response, ok, sizeof ok);
  *responseLength = sizeof ok;
  return 0;
}

int nextEvent(uint32_t, uint8_t *, uint32_t, int) {
  return 0;
}

// The entries are positional. std::free at the end matches the std::malloc with which BM_Download
// allocates its data-in.
const halvo_icc_transport kTable = {1,        0,         fill,     openSession, closeSession,
                                    transact, nextEvent, std::free};

GPPort *openPort() {
  // The static initialiser runs once, so all three benchmarks share one open port, which stays
  // open until the process ends.
  static GPPort *port = [] {
    // Must be set before the port list is loaded, because libgphoto2_port looks for its modules in
    // the folder IOLIBS names.
    setenv("IOLIBS", HV_PLUGINS_DIR "/iolibs", 1);
    void *module = dlopen(HV_PLUGINS_DIR "/iolibs/halvo_icc.so", RTLD_NOW);
    if (module == nullptr) std::abort();
    auto registerTransport =
        reinterpret_cast<halvo_icc_register_transport_fn>(dlsym(module, HALVO_ICC_REGISTER_SYMBOL));
    // The module is never closed here, so the table registered now is still in place when the
    // library loads the same file for the port list.
    registerTransport(&kTable);
    GPPortInfoList *list = nullptr;
    gp_port_info_list_new(&list);
    gp_port_info_list_load(list);
    GPPortInfo info;
    gp_port_info_list_get_info(list, gp_port_info_list_lookup_path(list, "usb:ICC,1"), &info);
    GPPort *p = nullptr;
    gp_port_new(&p);
    if (gp_port_set_info(p, info) < GP_OK || gp_port_open(p) < GP_OK) std::abort();
    gp_port_info_list_free(list);
    return p;
  }();
  return port;
}

// Builds a 12-byte command container of type 1 with the code low byte first: 0x1009 becomes 09 10
// at offsets 6 and 7.
void writeCommand(GPPort *port, uint16_t code, uint32_t tid) {
  uint8_t command[12] = {12, 0, 0, 0, 1, 0};
  command[6] = static_cast<uint8_t>(code);
  command[7] = static_cast<uint8_t>(code >> 8);
  std::memcpy(command + 8, &tid, 4);
  gp_port_write(port, reinterpret_cast<char *>(command), sizeof command);
}

void BM_Download(benchmark::State &state) {
  GPPort *port = openPort();
  const auto size = static_cast<uint32_t>(state.range(0));
  std::vector<char> buffer(512 * 1024);
  uint32_t tid = 1;
  for (auto _ : state) {
    state.PauseTiming();
    // A new buffer for each iteration, since transact gives the previous one away.
    nextDataIn = static_cast<uint8_t *>(std::malloc(size));
    std::memset(nextDataIn, 0x5a, size);
    nextDataInLength = size;
    state.ResumeTiming();
    writeCommand(port, 0x1009, tid++);
    int64_t got = gp_port_read(port, buffer.data(), 1024);
    // The 12 extra bytes are the data container's header. For 1 MiB, 1,048,588 bytes are due:
    // after a full first read of 1024, two more reads take 524,288 and 523,276.
    while (got < size + 12)
      got += gp_port_read(port, buffer.data(), 512 * 1024);
    if (gp_port_read(port, buffer.data(), 1024) != 12) std::abort();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_Download)->Arg(1 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);

void BM_Upload(benchmark::State &state) {
  GPPort *port = openPort();
  const auto size = static_cast<uint32_t>(state.range(0));
  // The first write carries the 12-byte header and 1012 payload bytes, 1024 in all; the header's
  // length field covers the whole container.
  std::vector<char> first(12 + 1012, 0x33);
  const uint32_t length = size + 12;
  std::memcpy(first.data(), &length, 4);
  first[4] = 2;
  first[6] = 0x0D;
  first[7] = 0x10;
  std::vector<char> chunk(4096, 0x44);
  char response[1024];
  uint32_t tid = 1;
  for (auto _ : state) {
    writeCommand(port, 0x100D, tid);
    // The data container must carry the same transaction id as the command just written, so the id
    // is raised only afterwards.
    std::memcpy(first.data() + 8, &tid, 4);
    tid++;
    gp_port_write(port, first.data(), static_cast<int>(first.size()));
    // For 1 MiB, 1,047,564 bytes remain after the first write: 255 full chunks and a last one of
    // 3084.
    for (uint32_t sent = 1012; sent < size; sent += 4096) {
      gp_port_write(port, chunk.data(), static_cast<int>(std::min<uint32_t>(4096, size - sent)));
    }
    if (gp_port_read(port, response, sizeof response) != 12) std::abort();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_Upload)->Arg(1 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);

void BM_SmallTransaction(benchmark::State &state) {
  GPPort *port = openPort();
  char response[1024];
  uint32_t tid = 1;
  for (auto _ : state) {
    writeCommand(port, 0x1014, tid++);
    // No data-in is prepared, so the first read already yields the 12-byte response.
    if (gp_port_read(port, response, sizeof response) != 12) std::abort();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SmallTransaction);

}  // namespace

BENCHMARK_MAIN();
