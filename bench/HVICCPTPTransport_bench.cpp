// The pass-through transport's throughput: small PTP transactions per second through
// the C table, the transport's thread and a simulated camera that answers at once (or
// on its own worker thread), and the time to hand back a 64 MiB data-in.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <thread>

#include "access/HVICCPTPTransport.h"
#include "halvo_icc/halvo_icc_transport.h"
#include "simulator/HVICCSimulatedCameras.h"

namespace {

uint32_t tidOf(std::span<const uint8_t> c) {
  return c.size() >= 12 ? static_cast<uint32_t>(c[8] | c[9] << 8 | c[10] << 16 | c[11] << 24) : 0;
}

// Large data-in prepared outside the timed part and moved (never copied) into the answer.
struct Prepared {
  std::mutex mutex;
  std::vector<uint8_t> dataIn;
};

// The process source with two cameras, the shared transport started and both
// sessions open: camera 1 answers on the transport's thread, camera 2 on its worker.
struct Fixture {
  std::shared_ptr<HVICCSimulatedCameras> source = std::make_shared<HVICCSimulatedCameras>();
  std::shared_ptr<Prepared> prepared = std::make_shared<Prepared>();
  const halvo_icc_transport *table = halvo_icc_transport_v1();

  Fixture() {
    HVICCDeviceSource::setProcessSource(source);
    for (bool atOnce : {true, false}) {
      HVICCSimulatedCameraConfig config;
      config.answersAtOnce = atOnce;
      config.name = atOnce ? "At once" : "Worker";
      source->add(
          config,
          std::make_shared<HVICCFunctionResponder>(
              [prepared = prepared](std::span<const uint8_t> command, std::span<const uint8_t>) {
                HVICCPTPAnswer answer = HVICCPTPAnswer::respond(0x2001, tidOf(command));
                if (command.size() >= 8 && command[6] == 0x09 && command[7] == 0x10) {
                  std::lock_guard lock(prepared->mutex);
                  answer.dataIn = std::move(prepared->dataIn);
                }
                return answer;
              }));
    }
    HVICCPTPTransport::shared().start();
    while (table->fill(nullptr, 0) < 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (uint32_t id : {1u, 2u}) {
      if (table->open(id, 10'000) != HALVO_ICC_OK) std::abort();
    }
  }

  static Fixture &shared() {
    static Fixture *fixture = new Fixture;
    return *fixture;
  }
};

void BM_SmallTransactions(benchmark::State &state) {
  Fixture &fixture = Fixture::shared();
  const uint32_t id = static_cast<uint32_t>(state.range(0));
  uint8_t command[16] = {16, 0, 0, 0, 1, 0, 0x15, 0x10, 1, 0, 0, 0, 0x01, 0x50, 0, 0};
  uint8_t response[32];
  for (auto _ : state) {
    uint8_t *dataIn = nullptr;
    uint32_t dataInLength = 0, responseLength = 0;
    int result =
        fixture.table->transact(id, command, sizeof command, nullptr, 0, &dataIn, &dataInLength,
                                response, sizeof response, &responseLength, 10'000);
    if (result != HALVO_ICC_OK) state.SkipWithError("transaction failed");
    fixture.table->free(dataIn);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(id == 1 ? "camera answers on the transport thread"
                         : "camera answers on its worker");
}
BENCHMARK(BM_SmallTransactions)->Arg(1)->Arg(2)->UseRealTime();

void BM_DataIn64MiB(benchmark::State &state) {
  Fixture &fixture = Fixture::shared();
  constexpr std::size_t kSize = 64u << 20;
  uint8_t command[16] = {16, 0, 0, 0, 1, 0, 0x09, 0x10, 1, 0, 0, 0, 7, 0, 0, 0};
  uint8_t response[32];
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::lock_guard lock(fixture.prepared->mutex);
      fixture.prepared->dataIn.assign(kSize, 0xA5);
    }
    state.ResumeTiming();
    uint8_t *dataIn = nullptr;
    uint32_t dataInLength = 0, responseLength = 0;
    int result =
        fixture.table->transact(1, command, sizeof command, nullptr, 0, &dataIn, &dataInLength,
                                response, sizeof response, &responseLength, 10'000);
    if (result != HALVO_ICC_OK || dataInLength != kSize) state.SkipWithError("no data-in");
    benchmark::DoNotOptimize(dataIn);
    fixture.table->free(dataIn);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_DataIn64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
