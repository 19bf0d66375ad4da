// `VexaMember --check`: looks over an installation without changing it (data
// folder, Install.ini, Option.ini, the listening port, readers, the GBK
// converter) and prints one line per point: "OK: ...", "PROBLEM: ... -- what
// to do", or "NOTE: ..." for what is only worth knowing.
#pragma once
#include <cstdio>
#include <filesystem>

namespace vexa {

class VexdrvApi;

struct SetupCheckPlaces {
  std::filesystem::path dataDir;
  std::filesystem::path systemInstallFile;  // /etc/vexa-member/Install.ini when installed
  std::filesystem::path hidrawClassDir = "/sys/class/hidraw";
  std::filesystem::path devDir = "/dev";
  // --probe-reader: open (and close) the configured reader through this
  // library; null leaves the reader alone.
  VexdrvApi *probeReader = nullptr;
};

// Writes the lines to `out`; 0 when nothing is a problem, else 1.
int runSetupCheck(const SetupCheckPlaces &places, std::FILE *out);

}  // namespace vexa
