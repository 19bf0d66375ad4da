// Demo: the technician's dialog program for a Vexa reader.
#include <QApplication>
#include <QTranslator>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "DemoDlg.h"
#include "DeviceWorker.h"
#include "GuiApplication.h"
#include "MessageBoxes.h"
#include "vexdrv_linux.h"

namespace {

const char kHelp[] =
    "Usage: Demo [--port COMn=PATH]...\n"
    "\n"
    "The technician's dialog program for a Vexa reader. The port list offers\n"
    "\"USB\" (the first Vexa reader found through hidraw) and COM1 ... COM10;\n"
    "COMn opens /dev/ttyS<n-1> unless bound to another device:\n"
    "\n"
    "  --port COMn=PATH   COMn opens PATH, e.g. --port COM1=/dev/ttyUSB0 for a USB\n"
    "                     serial adapter, or the link of `vexsim --link PATH`\n"
    "  --help             this text\n";

// The Demo's port list ends at COM10, short of the library's COM32.
constexpr int32_t kComPorts = 10;

// "COMn=PATH" with n in 1..10: binds port n-1 to PATH.
bool bindPort(const char *binding) {
  const char *eq = std::strchr(binding, '=');
  if (!eq || eq[1] == '\0') return false;
  const int32_t port = vexdrv_com_port(std::string(binding, eq).c_str());
  if (port < 0 || port >= kComPorts) return false;
  return vexdrv_bind_serial_port(port, eq + 1) == 0;
}

// The command line: nullopt to go on, else the exit status.
std::optional<int> takeArguments(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    const char *binding = nullptr;
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc)
      binding = argv[++i];
    else if (std::strncmp(argv[i], "--port=", 7) == 0)
      binding = argv[i] + 7;
    if (!binding) {
      std::fprintf(stderr, "Demo: unknown argument \"%s\"\n\n%s", argv[i], kHelp);
      return 2;
    }
    if (!bindPort(binding)) {
      std::fprintf(stderr, "Demo: --port wants COMn=PATH with n from 1 to 10 (got \"%s\")\n", binding);
      return 2;
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char **argv) {
  if (const auto status = takeArguments(argc, argv)) return *status;
  if (!vexa::gui::displayAvailable()) {
    std::fputs("Demo: no display (set DISPLAY or WAYLAND_DISPLAY, or QT_QPA_PLATFORM=offscreen)\n", stderr);
    return 1;
  }
  QApplication app(argc, argv);
  QTranslator qtTranslation;
  vexa::gui::setUpApplication(app, qtTranslation);
  // The desktop matches the dialog to its menu entry (and icon) by this name.
  vexa::gui::setDesktopEntry(QStringLiteral("vexa-demo"));
  vexa::gui::QtMessageBoxes boxes;
  vexa::gui::DeviceWorker worker;
  vexa::demo::DemoDlg dlg(boxes, worker);
  dlg.exec();
  // The reader is left as it is: closing the program does not close it.
  return 0;
}
