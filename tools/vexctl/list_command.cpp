// What readers this machine has, as a technician asks before anything else:
// the USB readers on hidraw (IDs, whether this user may open them), the
// serial ports present, and which reader --port usb would take. Nothing is
// opened: opening takes a reader's exclusive lock from whoever uses it.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands.h"
#include "vexdrv_linux.h"

namespace vexctl {

namespace {

namespace fs = std::filesystem;

bool may_open(const std::string &path) {
#ifdef _WIN32
  (void)path;
  return true;  // Windows says only when opening
#else
  return ::access(path.c_str(), R_OK | W_OK) == 0;
#endif
}

std::string id_text(uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", id);
  return text;
}

// The readers in the order open_device tries them; the first this user may
// open is the one --port usb takes (unless another program holds it).
void list_usb(Output &out) {
  std::string json = "[", human, pick = "null", pick_human = "no USB reader this user may open";
  char path[260];
  uint16_t vendor = 0, product = 0;
  for (int32_t i = 0; vexdrv_usb_reader(i, path, sizeof path, &vendor, &product) == 1; ++i) {
    const bool allowed = may_open(path);
    const std::string ids = id_text(vendor) + ":" + id_text(product);
    json += std::string(i ? "," : "") + "{\"path\":" + json_string(path) + ",\"vendor\":\"" +
            id_text(vendor) + "\",\"product\":\"" + id_text(product) +
            "\",\"may_open\":" + (allowed ? "true" : "false") + "}";
    human += "  " + std::string(path) + " " + ids + (allowed ? "" : " (no permission for this user)") + "\n";
    if (allowed && pick == "null") {
      pick = json_string(path);
      pick_human = std::string(path) + " (" + ids + ")";
    }
  }
  out.raw("usb_readers", json + "]", human.empty() ? "none" : human);
  out.raw("port_usb_takes", pick, pick_human);
}

#ifndef _WIN32
// A UART of the kernel's 8250 driver reports type 0 when there is no port
// behind the name; USB serial adapters are there only while plugged in.
bool port_present(const fs::path &sys_entry, const std::string &name) {
  if (!name.starts_with("ttyS")) return true;
  std::ifstream type(sys_entry / "type");
  int value = 0;
  return type >> value && value != 0;
}

void list_serial(Output &out) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator("/sys/class/tty", ec)) {
    const std::string name = e.path().filename().string();
    if ((name.starts_with("ttyS") || name.starts_with("ttyUSB") || name.starts_with("ttyACM")) &&
        port_present(e.path(), name))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string json = "[", human;
  for (const std::string &name : names) {
    const std::string path = "/dev/" + name;
    // COMn is /dev/ttyS<n-1>; any other port is named by its path.
    std::string com;
    unsigned n = 0;
    const char *digits = name.c_str() + 4, *end = name.c_str() + name.size();
    if (name.starts_with("ttyS") && std::from_chars(digits, end, n).ptr == end && digits != end && n < 32)
      com = "COM" + std::to_string(n + 1);
    const bool allowed = may_open(path);
    json += std::string(json.size() > 1 ? "," : "") + "{\"path\":" + json_string(path) +
            ",\"port\":" + json_string(com.empty() ? path : com) +
            ",\"may_open\":" + (allowed ? "true" : "false") + "}";
    human += "  " + path + (com.empty() ? "" : " (" + com + ")") +
             (allowed ? "" : " (no permission for this user)") + "\n";
  }
  out.raw("serial_ports", json + "]", human.empty() ? "none" : human);
}
#else
void list_serial(Output &out) {
  out.raw("serial_ports", "null", "see the Device Manager's Ports (COM & LPT)");
}
#endif

}  // namespace

Result run_list(Context &c) {
  c.args.at_most(0);
  list_usb(c.out);
  list_serial(c.out);
  return {};
}

}  // namespace vexctl
