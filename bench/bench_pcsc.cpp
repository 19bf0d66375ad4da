// One APDU (GET CHALLENGE to the contact CPU card) through pcscd and the
// PC/SC driver, against the same APDU through the library directly. Each
// path has its own `vexsim --line-rate` reader (pcscd holds its reader for
// itself), so both pay a 115200 bit/s line; the ratio shows what pcscd, its
// socket and the driver add on top. pcscd runs on a socket of the
// benchmark's own.
#include <PCSC/winscard.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "pcscd_process.h"
#include "vexdrv.h"
#include "vexdrv_linux.h"
#include "vexsim_process.h"
#include "wait.h"

namespace {

namespace fs = std::filesystem;
constexpr int kPort = 26;
constexpr uint8_t kApdu[] = {0x00, 0x84, 0x00, 0x00, 0x08};
constexpr const char *kSlot0 = "Vexa Reader 00 00";

struct Rig {
  fs::path dir;
  std::unique_ptr<vexa_test::VexsimProcess> direct_sim, pcsc_sim;
  std::unique_ptr<vexa_test::PcscdProcess> pcscd;
  int32_t handle = 0;
  SCARDCONTEXT context = 0;
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  bool ok = false;

  Rig() {
    std::string templ = (fs::temp_directory_path() / "vexa-bench-pcsc-XXXXXX").string();
    dir = ::mkdtemp(templ.data());
    ::setenv("VEXSIM", VEXSIM_EXE, 1);
    ::setenv("PCSCLITE_CSOCK_NAME", (dir / "pcscd.comm").c_str(), 1);
    const vexa_test::VexsimProcess::Options line_rate{{"--line-rate"}};
    for (auto *sim : {&direct_sim, &pcsc_sim}) {
      const fs::path d = dir / (sim == &direct_sim ? "direct" : "pcsc");
      fs::create_directories(d);
      *sim = std::make_unique<vexa_test::VexsimProcess>(d, line_rate);
      if (!(*sim)->ready() || !(*sim)->Control("insert 0 cpu").empty()) return;
    }
    vexdrv_bind_serial_port(kPort, direct_sim->link().c_str());
    handle = open_device(kPort, 115200);
    uint8_t atr[100], atr_length = 0;
    if (handle <= 1 || ICC_PowerOn(handle, 0, atr, &atr_length) != RS_OK) return;

    fs::create_directories(dir / "conf");
    vexa_test::WriteReaderConf(dir / "conf" / "vexa", "Vexa Reader", pcsc_sim->link().string(), VEXA_IFD_SO);
    pcscd = std::make_unique<vexa_test::PcscdProcess>(dir / "conf", dir / "pcscd.comm", dir / "pcscd.log");
    const bool connected = vexa_test::WaitUntil([&] {
      if (!context &&
          SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
        context = 0;
        return false;
      }
      return SCardConnect(context, kSlot0, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0, &card, &protocol) ==
             SCARD_S_SUCCESS;
    });
    ok = connected;
    if (!ok) std::fprintf(stderr, "pcscd did not serve the reader:\n%s\n", pcscd->Log().c_str());
  }
  ~Rig() {
    if (card) SCardDisconnect(card, SCARD_UNPOWER_CARD);
    if (context) SCardReleaseContext(context);
    pcscd.reset();
    if (handle > 1) close_device(handle);
    direct_sim.reset();
    pcsc_sim.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Rig &TheRig() {
  static Rig rig;
  return rig;
}

bool Answered(const uint8_t *resp, size_t length) {
  return length == 10 && resp[8] == 0x90 && resp[9] == 0x00;
}

void BM_ApduDirect(benchmark::State &state) {
  Rig &rig = TheRig();
  if (!rig.ok) return state.SkipWithError("no reader");
  for (auto _ : state) {
    uint8_t resp[1000];
    uint16_t length = 0;
    if (ICC_CommandExchange(rig.handle, 0, kApdu, sizeof kApdu, resp, &length) != RS_OK ||
        !Answered(resp, length))
      return state.SkipWithError("the APDU failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sizeof kApdu));
}

void BM_ApduThroughPcscd(benchmark::State &state) {
  Rig &rig = TheRig();
  if (!rig.ok) return state.SkipWithError("no reader");
  for (auto _ : state) {
    std::array<uint8_t, 258> resp;
    DWORD length = resp.size();
    if (SCardTransmit(rig.card, SCARD_PCI_T0, kApdu, sizeof kApdu, nullptr, resp.data(), &length) !=
            SCARD_S_SUCCESS ||
        !Answered(resp.data(), length))
      return state.SkipWithError("the APDU failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sizeof kApdu));
}

BENCHMARK(BM_ApduDirect)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ApduThroughPcscd)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char **argv) {
  TheRig();
  // Both paths wait on a line and on the scheduler: repetitions taken in
  // turns keep a busy machine's swings out of the ratio (arguments given
  // on the command line come later and win).
  std::vector<char *> args{argv[0]};
  std::string repetitions = "--benchmark_repetitions=5",
              interleave = "--benchmark_enable_random_interleaving=true";
  args.push_back(repetitions.data());
  args.push_back(interleave.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  return vexa_bench::run_with_ratios(
      count, args.data(),
      {{"APDU via pcscd and driver / library (goal >= 0.9)", "BM_ApduThroughPcscd/min_time:1.000/real_time",
        "BM_ApduDirect/min_time:1.000/real_time"}});
}
