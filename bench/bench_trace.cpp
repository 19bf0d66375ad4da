// What the frame trace costs when it is off: exchanges against the
// simulator's in-process USB reader through exchange_frame as built (the
// trace in, VEXDRV_TRACE unset) against the same exchange body built without
// the trace. The ratio should be 1.00 within noise. The trace on (to
// /dev/null) is shown for scale.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench_ratio.h"
#include "link/exchange_body.h"
#include "link/frame_trace.h"
#include "link/link_state.h"
#include "sim/usb_endpoint.h"
#include "sim/virtual_reader.h"
#include "vexdrv.h"

namespace {

constexpr uint8_t kVersion[] = {0x00, 0x01, 0x00};
uint8_t baseline_area[vexdrv::kMaxFrame];

// One reader for every benchmark; no polling pause between reports.
struct Reader {
  vexsim::VirtualReader reader;
  vexsim::UsbEndpoint usb{reader};
  int32_t handle = open_device(0, 115200);
  Reader() { vexdrv::set_link_timeouts(5000, 0); }
};
Reader &reader() {
  static Reader r;
  return r;
}

template <class Exchange>
void run(benchmark::State &state, Exchange exchange) {
  const int32_t h = reader().handle;
  if (h <= 1) {
    state.SkipWithError("no reader");
    return;
  }
  uint8_t reply[100];
  int32_t len = 0;
  for (auto _ : state) {
    if (exchange(h, reply, len) != 0) state.SkipWithError("exchange failed");
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (sizeof kVersion + 5)));
}

void BM_Exchange_TraceOff(benchmark::State &state) {
  vexdrv::set_trace(nullptr);
  run(state, [](int32_t h, std::span<uint8_t> reply, int32_t &len) {
    return vexdrv::exchange_frame(h, kVersion, reply, len);
  });
}

void BM_Exchange_TraceCompiledOut(benchmark::State &state) {
  run(state, [](int32_t h, std::span<uint8_t> reply, int32_t &len) {
    return vexdrv::exchange_frame_in<false>(baseline_area, h, kVersion, reply, len);
  });
}

void BM_Exchange_TraceOnDevNull(benchmark::State &state) {
  vexdrv::set_trace("/dev/null");
  run(state, [](int32_t h, std::span<uint8_t> reply, int32_t &len) {
    return vexdrv::exchange_frame(h, kVersion, reply, len);
  });
  vexdrv::set_trace(nullptr);
}

BENCHMARK(BM_Exchange_TraceOff);
BENCHMARK(BM_Exchange_TraceCompiledOut);
BENCHMARK(BM_Exchange_TraceOnDevNull);

}  // namespace

int main(int argc, char **argv) {
  return vexa_bench::run_with_ratios(argc, argv,
                                     {{"exchange, trace built in but off vs built out",
                                       "BM_Exchange_TraceOff", "BM_Exchange_TraceCompiledOut"},
                                      {"exchange, trace on (/dev/null) vs built out",
                                       "BM_Exchange_TraceOnDevNull", "BM_Exchange_TraceCompiledOut"}});
}
