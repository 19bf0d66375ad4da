// Preloaded into the programs tests start (VexaMember, vexctl): widens
// open_device's probe window in whatever libvexdrv the program loaded, as
// ProbeWindow does in a test's own process. A program without the library
// is left alone.
#include <dlfcn.h>

#include <cstdint>

#include "probe_window.h"

namespace {

__attribute__((constructor)) void widen_probe_window() {
  using Hook = uint32_t (*)(uint32_t);
  if (auto hook = reinterpret_cast<Hook>(dlsym(RTLD_DEFAULT, "vexdrv_test_probe_window")))
    hook(vexa_test::kPatientProbeMs);
}

}  // namespace
