// The Demo's read test over all 16 sectors of a Mifare 1K card on
// `vexsim --line-rate` (a reader paced like a 115200 bit/s serial line),
// three ways in one run: through the M1TestDlg dialog (device worker,
// queued log updates, painting offscreen), as the bare library calls the
// test makes, and the time its frames alone need on the line (both
// directions, 10 bits a byte). Ratios: how close each comes to the line,
// and the GUI's added cost per block against the bare calls.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "DeviceWorker.h"
#include "M1TestDlg.h"
#include "bench_ratio.h"
#include "link/link_state.h"
#include "sim/cards/mifare_classic.h"
#include "sim/frame_codec.h"
#include "sim/usb_endpoint.h"
#include "sim/virtual_reader.h"
#include "vexdrv.h"
#include "vexdrv_linux.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
constexpr int kBlocks = 64;
constexpr int kPort = 27;
int32_t g_handle = 0;
double g_lineSeconds = 0, g_replySeconds = 0;
const uint8_t kKey[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};

// The calls of the read test, sector 0 to 15.
bool ReadTestCalls(int32_t h) {
  uint8_t serial[101] = {}, data[16];
  if (rf_card(h, 0, serial) != 0) return false;
  for (int s = 0; s < 16; ++s)
    for (int i = 0; i < 4; ++i) {
      const auto block = uint8_t(s * 4 + i);
      if (rf_authentication_key(h, 0, block, kKey) != 0 || rf_read(h, block, data) != 0) return false;
    }
  return true;
}

std::unique_ptr<vexsim::MifareClassic> Card() {
  return std::make_unique<vexsim::MifareClassic>(vexsim::MifareClassic::Size::k1K,
                                                 std::array<uint8_t, 4>{0xA1, 0xB2, 0xC3, 0xD4});
}

// The frames the test puts on the line, measured on an in-process reader:
// each command payload replayed on a second reader gives its reply.
double LineSeconds() {
  vexsim::VirtualReader reader, replay;
  reader.place_rf(Card());
  replay.place_rf(Card());
  size_t bytes = 0, replyBytes = 0;
  {
    vexsim::UsbEndpoint usb(reader);
    const int32_t h = open_device(-1, 115200);
    reader.clear_frames();
    if (h <= 1 || !ReadTestCalls(h)) return 0;
    close_device(h);
  }
  for (const auto &payload : reader.frames()) {
    const size_t reply = replay.execute(payload).payload.size() + 5;  // 02 len(2) ... xor 03
    bytes += payload.size() + 5 + reply;
    replyBytes += reply;
  }
  vexdrv::reset_link_state();
  g_replySeconds = double(replyBytes) * 10 / 115200;
  return double(bytes) * 10 / 115200;
}

void BM_ReadTest_Line(benchmark::State &state) {
  for (auto _ : state) state.SetIterationTime(g_lineSeconds);
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlocks * 16);
}

void BM_ReadTest_BareCalls(benchmark::State &state) {
  for (auto _ : state)
    if (!ReadTestCalls(g_handle)) {
      state.SkipWithError("read failed");
      break;
    }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlocks * 16);
}

// One range test through the dialog, to its end: the dialog's finished
// signal and the worker idle again (the start button works only then). Why
// it did not get there, when it did not.
std::optional<std::string> RunRangeTest(vexa::demo::M1TestDlg &dlg, vexa::gui::DeviceWorker &worker,
                                        QPushButton *start) {
  if (!start->isEnabled()) return "the start button is disabled";
  QEventLoop loop;
  bool finished = false;
  const auto quitWhenDone = [&] {
    if (finished && !worker.busy()) loop.quit();
  };
  QObject::connect(&dlg, &vexa::demo::M1TestDlg::rangeTestFinished, &loop, [&] {
    finished = true;
    quitWhenDone();
  });
  QObject::connect(&worker, &vexa::gui::DeviceWorker::busyChanged, &loop, quitWhenDone);
  // A test of 64 blocks takes well under a second; a minute means it hangs.
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  limit.start(std::chrono::minutes(1));
  start->click();
  if (!dlg.rangeTestRunning() && !finished) return "the start button did not start a range test";
  if (!finished || worker.busy()) loop.exec();
  if (finished && !worker.busy()) return std::nullopt;
  const QString box = dlg.findChild<QWidget *>(QStringLiteral("ctl1068"))->property("plainText").toString();
  return std::string(finished ? "the worker stayed busy after the range test"
                              : "the range test did not finish within a minute") +
         "; its last message: " + box.section(QLatin1Char('\n'), 0, 0).toStdString();
}

void BM_ReadTest_Dialog(benchmark::State &state) {
  vexa::gui::DeviceWorker worker;
  vexa::demo::M1TestDlg dlg(worker, g_handle);
  dlg.findChild<QComboBox *>(QStringLiteral("ctl1180"))->setCurrentIndex(0);
  dlg.findChild<QComboBox *>(QStringLiteral("ctl1144"))->setCurrentIndex(15);
  dlg.show();
  auto *start = dlg.findChild<QPushButton *>(QStringLiteral("ctl1178"));
  std::optional<std::string> failure;
  for (auto _ : state) {
    if ((failure = RunRangeTest(dlg, worker, start))) {
      state.SkipWithError(failure->c_str());
      break;
    }
  }
  if (failure) return;
  if (!dlg.findChild<QWidget *>(QStringLiteral("ctl1068"))
           ->property("plainText")
           .toString()
           .contains(QStringLiteral("第15扇区 3块--读出的数据为")))
    state.SkipWithError("the dialog did not read the card");
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlocks * 16);
}

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  g_lineSeconds = LineSeconds();
  if (g_lineSeconds <= 0) {
    std::fprintf(stderr, "bench_demo: the read test failed on the in-process reader\n");
    return 1;
  }

  const fs::path dir = fs::temp_directory_path() / ("bench_demo." + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string link = (dir / "reader").string(), scenario = (dir / "card.txt").string();
  std::ofstream(scenario) << "place mifare1k A1B2C3D4\n";
  const std::string args[] = {VEXSIM_EXE, "--line-rate", "--no-stdin",          "--link", link, "--scenario",
                              scenario,   "--socket",    (dir / "ctl").string()};
  std::vector<char *> argvSim;
  for (const auto &a : args) argvSim.push_back(const_cast<char *>(a.c_str()));
  argvSim.push_back(nullptr);
  pid_t sim = -1;
  if (posix_spawn(&sim, VEXSIM_EXE, nullptr, nullptr, argvSim.data(), environ) != 0) return 1;
  for (int i = 0; i < 400 && !fs::exists(link); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  vexdrv_bind_serial_port(kPort, link.c_str());
  g_handle = open_device(kPort, 115200);
  int rc = 1;
  if (g_handle > 1) {
    for (auto *b :
         {benchmark::RegisterBenchmark("BM_ReadTest_Line", BM_ReadTest_Line)->UseManualTime(),
          benchmark::RegisterBenchmark("BM_ReadTest_BareCalls", BM_ReadTest_BareCalls)->UseRealTime(),
          benchmark::RegisterBenchmark("BM_ReadTest_Dialog", BM_ReadTest_Dialog)->UseRealTime()})
      b->Unit(benchmark::kMillisecond)->Repetitions(5);
    std::map<std::string, double> rates;
    rc = vexa_bench::run_with_ratios(
        argc, argv,
        {{"bare calls time / line time", "BM_ReadTest_Line/repeats:5/manual_time",
          "BM_ReadTest_BareCalls/repeats:5/real_time"},
         {"dialog time / line time", "BM_ReadTest_Line/repeats:5/manual_time",
          "BM_ReadTest_Dialog/repeats:5/real_time"},
         {"dialog time / bare calls time", "BM_ReadTest_BareCalls/repeats:5/real_time",
          "BM_ReadTest_Dialog/repeats:5/real_time"}},
        &rates);
    const auto perBlockMs = [&](const char *name) {
      const auto it = rates.find(name);
      return it == rates.end() || it->second <= 0 ? 0.0 : kBlocks * 16 / it->second / kBlocks * 1e3;
    };
    std::printf(
        "\nline time counts both directions; the replies alone (what vexsim --line-rate paces) "
        "need %.1f ms of the %.1f ms\n",
        g_replySeconds * 1e3, g_lineSeconds * 1e3);
    std::printf(
        "per block: line %.3f ms, bare calls %.3f ms, dialog %.3f ms; the dialog adds %.3f ms a block\n",
        perBlockMs("BM_ReadTest_Line/repeats:5/manual_time"),
        perBlockMs("BM_ReadTest_BareCalls/repeats:5/real_time"),
        perBlockMs("BM_ReadTest_Dialog/repeats:5/real_time"),
        perBlockMs("BM_ReadTest_Dialog/repeats:5/real_time") -
            perBlockMs("BM_ReadTest_BareCalls/repeats:5/real_time"));
    close_device(g_handle);
  } else {
    std::fprintf(stderr, "bench_demo: no reader on %s\n", link.c_str());
  }
  kill(sim, SIGTERM);
  waitpid(sim, nullptr, 0);
  fs::remove_all(dir);
  return rc;
}
