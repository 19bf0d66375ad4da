#include "setup/SetupCheck.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/IniFile.h"
#include "app/InstallSettings.h"
#include "app/InstanceGuard.h"
#include "app/Option.h"
#include "app/SettingsCheck.h"
#include "app/SysOption.h"
#include "core/Text.h"
#include "hid_uevent.h"
#include "member/GbkText.h"
#include "member/VexdrvApi.h"
#include "member/VexdrvRfMember.h"
#include "reader_ids.h"

namespace vexa {

namespace {

namespace fs = std::filesystem;

constexpr int kBaud = 115200;  // what the service opens the reader at

class Report {
 public:
  explicit Report(std::FILE *out) : out_(out) {}
  void ok(const std::string &text) { std::fprintf(out_, "OK: %s\n", text.c_str()); }
  void note(const std::string &text) { std::fprintf(out_, "NOTE: %s\n", text.c_str()); }
  void problem(const std::string &text, const std::string &fix) {
    std::fprintf(out_, "PROBLEM: %s -- %s\n", text.c_str(), fix.c_str());
    failed_ = true;
  }
  bool failed() const { return failed_; }

 private:
  std::FILE *out_;
  bool failed_ = false;
};

std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool mayReadWrite(const fs::path &path) {
  return ::access(path.c_str(), R_OK | W_OK) == 0;
}

void checkDataFolder(const fs::path &dir, Report &report) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    report.problem("data folder " + dir.string() + " does not exist",
                   "create it (mkdir -p " + dir.string() + ") or name another with --data-dir");
    return;
  }
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    report.problem(
        "data folder " + dir.string() + " is not writable by this user (" + std::strerror(errno) + ")",
        "give it to the service's user (chown) or run as its owner");
    return;
  }
  report.ok("data folder " + dir.string() + " exists and is writable");
}

std::optional<InstallSettings> checkInstallFile(const SetupCheckPlaces &places, Report &report) {
  const fs::path local = places.dataDir / InstallSettings::kFileName;
  std::error_code ec;
  fs::path file;
  if (fs::exists(local, ec)) {
    file = local;
  } else if (!places.systemInstallFile.empty() && fs::exists(places.systemInstallFile, ec)) {
    file = places.systemInstallFile;
  } else {
    report.problem(
        "Install.ini not found: neither " + local.string() +
            (places.systemInstallFile.empty() ? "" : " nor " + places.systemInstallFile.string()) + " exists",
        "install the package's /etc/vexa-member/Install.ini or put one (mode 0600) in the data folder");
    return std::nullopt;
  }
  std::string error;
  auto install = InstallSettings::load(file, &error);
  if (!install) {
    report.problem(error, "correct the file; it must stay private to the service's user");
    return std::nullopt;
  }
  struct stat st {};
  ::stat(file.c_str(), &st);
  report.ok("Install.ini " + file.string() + " found, private (mode " + modeText(st.st_mode) +
            "), keys well formed");
  return install;
}

// Whether `value` is one every copy of the package ships with (known to anyone
// who has it); compared by digest, so no key is written into the program.
bool isSample(std::string_view value, const char *sha256Hex) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(value.data()), value.size());
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex == std::string_view(sha256Hex);
}

std::string upper(std::string text) {
  for (char &c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

void noteSampleKeys(const InstallSettings &install, Report &report) {
  std::string sample;
  const auto add = [&](bool same, const char *key) {
    if (same) sample += (sample.empty() ? "" : ", ") + std::string(key);
  };
  // Hex keys in either case are the same key; the shipped file writes them upper-case.
  add(isSample(upper(install.memberKey), VEXA_SAMPLE_MemberKey_SHA256), "MemberKey");
  add(isSample(upper(install.pinPadKey), VEXA_SAMPLE_PinPadKey_SHA256), "PinPadKey");
  add(isSample(install.defaultPassword, VEXA_SAMPLE_DefaultPassword_SHA256), "DefaultPassword");
  if (!sample.empty())
    report.note("Install.ini still holds the shipped sample " + sample +
                ": anyone with the package knows them; set your own before issuing cards "
                "(a card keeps the key it was written with)");
}

std::string trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// The lines that are neither a section, a key, a comment nor blank: a file
// that is not a settings file at all, or one damaged by an editor.
std::vector<int> garbledLines(const std::string &text) {
  std::vector<int> lines;
  size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = trimmed(std::string_view(text).substr(start, end - start));
    if (number == 0 && line.rfind("\xEF\xBB\xBF", 0) == 0) line = trimmed(line.substr(3));
    ++number;
    const bool fine = line.empty() || line[0] == ';' || line[0] == '#' ||
                      (line.front() == '[' && line.back() == ']') || line.find('=') != std::string::npos;
    if (!fine) lines.push_back(number);
    start = end + 1;
  }
  return lines;
}

// Option.ini's values in effect (the defaults stand in for values that are no
// numbers, as at a start), or nullopt when the file cannot be read.
std::optional<std::pair<SysOption::Values, Option::Values>> checkOptionFile(const fs::path &dir,
                                                                            Report &report) {
  const fs::path file = dir / "Option.ini";
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    report.ok("Option.ini " + file.string() + " absent: every setting has its default");
  } else if (::access(file.c_str(), R_OK) != 0) {
    report.problem(
        "Option.ini " + file.string() + " cannot be read by this user (" + std::strerror(errno) + ")",
        "give it to the service's user (chown) or make it readable (chmod u+r)");
    return std::nullopt;
  } else {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> wrong;
    if (const auto lines = garbledLines(text); !lines.empty()) {
      std::string list;
      for (size_t i = 0; i < lines.size() && i < 5; ++i) list += (i ? ", " : "") + std::to_string(lines[i]);
      wrong.push_back("line " + list + " is neither [Section] nor Key=Value");
    }
    for (std::string &problem : settingsProblems(text)) wrong.push_back(std::move(problem));
    if (!wrong.empty()) {
      std::string text;
      for (const auto &w : wrong) text += (text.empty() ? "" : "; ") + w;
      report.problem("Option.ini " + file.string() + ": " + text,
                     "correct these lines (or remove them for the defaults)");
    } else {
      report.ok("Option.ini " + file.string() + " readable and well formed");
    }
    if (const auto unknown = unknownSettings(text); !unknown.empty()) {
      std::string list;
      for (const auto &u : unknown) list += (list.empty() ? "" : ", ") + u;
      report.note("Option.ini " + file.string() + " has keys this program does not know, ignored: " + list +
                  " (a typo?)");
    }
  }
  Option option(file);
  option.load();  // reads only; SysOption::load would rewrite a plain password
  const SysOption::Values sys = SysOption::readValues(IniFile::load(file));
  const Option::Values member = option.get();
  report.note("settings in effect: mode Member, MemberPortNo=" + std::to_string(sys.memberPortNo) +
              ", ListenAddress=" + sys.listenAddress +
              ", AllowedClients=" + (sys.allowedClients.empty() ? "(everyone)" : sys.allowedClients) +
              ", MaxConnections=" + std::to_string(sys.maxConnections) +
              ", ReadTimeoutSeconds=" + std::to_string(sys.readTimeoutSeconds) +
              ", PortName=" + member.portName + ", baud " + std::to_string(kBaud) +
              ", Block=" + std::to_string(member.block) + ", IsInputPwd=" + (member.isInputPwd ? "1" : "0"));
  return std::make_pair(sys, member);
}

void checkListeningPort(const SysOption::Values &sys, bool instanceRunning, Report &report) {
  if (sys.memberPortNo == 0) {
    report.ok("MemberPortNo=0: the system picks a free port at start");
    return;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(sys.memberPortNo));
  if (::inet_pton(AF_INET, sys.listenAddress.c_str(), &addr.sin_addr) != 1) {
    report.problem("ListenAddress " + sys.listenAddress + " is not an IPv4 address",
                   "set [SysOption] ListenAddress to one, e.g. 0.0.0.0");
    return;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);  // as the listener binds
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  const int err = errno;
  if (fd >= 0) ::close(fd);
  const std::string where = sys.listenAddress + ":" + std::to_string(sys.memberPortNo);
  if (bound) {
    report.ok("port " + where + " is free");
  } else if (err == EADDRINUSE && instanceRunning) {
    report.ok("port " + where + " is held by the VexaMember running on this data folder");
  } else if (err == EADDRINUSE) {
    report.problem("port " + where + " is taken by another program (VexaMember already running?)",
                   "stop that program (ss -ltnp shows it) or set another [SysOption] MemberPortNo");
  } else {
    report.problem("port " + where + " cannot be bound (" + std::strerror(err) + ")",
                   err == EACCES ? "ports below 1024 need privileges: choose MemberPortNo 1024 or above"
                                 : "check ListenAddress and MemberPortNo");
  }
}

std::string readText(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Returns whether a USB reader this user may open was found.
bool checkHidrawReaders(const SetupCheckPlaces &places, bool wanted, Report &report) {
  std::error_code ec;
  std::vector<std::string> nodes;
  for (const auto &entry : fs::directory_iterator(places.hidrawClassDir, ec))
    nodes.push_back(entry.path().filename());
  std::sort(nodes.begin(), nodes.end());
  bool usable = false, seen = false;
  for (const auto &node : nodes) {
    uint16_t vendor = 0, product = 0;
    const std::string uevent = readText(places.hidrawClassDir / node / "device" / "uevent");
    if (!vexdrv::parse_hid_uevent(uevent, vendor, product) || !vexdrv::is_reader_id(vendor, product))
      continue;
    seen = true;
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", vendor, product);
    const fs::path dev = places.devDir / node;
    if (mayReadWrite(dev)) {
      usable = true;
      report.ok("USB reader " + std::string(ids) + " at " + dev.string() + ", this user may open it");
    } else {
      report.problem(
          "USB reader " + std::string(ids) + " at " + dev.string() + " cannot be opened by this user",
          "add the user to the group vexa-reader (the package's udev rule gives it the reader) "
          "and log in again");
    }
  }
  if (!seen) {
    if (wanted)
      report.problem("no USB reader on hidraw (PortName=USB)",
                     "plug the reader in, or set [MemberOption] PortName to its serial port");
    else
      report.note("no USB reader on hidraw");
  }
  return usable;
}

void checkSerialPort(const std::string &portName, const SetupCheckPlaces &places, Report &report) {
  fs::path device;
  if (const auto n = Option::portNumber(portName)) {
    device = places.devDir / ("ttyS" + std::to_string(*n));
  } else {
    device = portName;
  }
  std::error_code ec;
  if (!fs::exists(device, ec)) {
    report.problem("serial port " + device.string() + " (PortName=" + portName + ") does not exist",
                   "connect the reader, or set [MemberOption] PortName to the port it is on");
  } else if (!mayReadWrite(device)) {
    report.problem("serial port " + device.string() + " cannot be opened by this user",
                   "add the user to the group dialout and log in again");
  } else {
    report.ok("serial port " + device.string() + " (PortName=" + portName + "), this user may open it");
  }
}

void listSerialPorts(const SetupCheckPlaces &places, Report &report) {
  std::error_code ec;
  std::vector<std::string> found;
  for (const auto &entry : fs::directory_iterator(places.devDir, ec)) {
    const std::string name = entry.path().filename();
    if (name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0)
      found.push_back(entry.path().string() + (mayReadWrite(entry.path()) ? "" : " (no access)"));
  }
  std::sort(found.begin(), found.end());
  std::string list;
  for (const auto &f : found) list += (list.empty() ? "" : ", ") + f;
  report.note("USB serial adapters: " + (list.empty() ? std::string("none") : list));
}

// Opens the reader as the service would (PortName, 115200 baud) and closes it.
void probeReader(const std::string &portName, VexdrvApi &api, Report &report) {
  int32_t port = 0;
  if (const auto n = Option::portNumber(portName)) {
    port = *n;
  } else if (portName.starts_with("/") &&
             api.bind_serial_port(VexdrvRfMember::kBoundPort, portName.c_str()) == 0) {
    port = VexdrvRfMember::kBoundPort;
  } else {
    const std::string why = Option::portNameProblem(portName);
    report.problem(why.empty() ? "PortName=" + portName + " cannot be bound to a serial port" : why,
                   "set [MemberOption] PortName to USB, COM1 ... COM" + std::to_string(Option::kComPorts) +
                       " or a device path (the option dialog offers them)");
    return;
  }
  const int32_t handle = api.open_device(port, kBaud);
  if (handle > 1) {
    api.CloseCard(handle);
    api.close_device(handle);
    report.ok("the reader answered on PortName=" + portName);
    return;
  }
  std::string why;
  if (handle < 0) {
    why = describeStatus(api, static_cast<int16_t>(handle));
  } else {
    const std::string reason = api.last_error();
    why = reason.empty() ? "no reader answered" : reason;
  }
  report.problem("the reader did not open on PortName=" + portName + ": " + why,
                 "check the cable, the power and PortName (vexctl version tries every way in)");
}

}  // namespace

int runSetupCheck(const SetupCheckPlaces &places, std::FILE *out) {
  Report report(out);
  checkDataFolder(places.dataDir, report);
  // Not a fault of the installation; but a start now would be refused, and
  // the port and the reader are that service's.
  const bool running = InstanceGuard::heldByAnother(places.dataDir);
  if (running)
    report.note("a VexaMember is running on data folder " + places.dataDir.string() +
                " now: another start there is refused until it stops");
  if (const auto install = checkInstallFile(places, report)) noteSampleKeys(*install, report);
  const auto settings = checkOptionFile(places.dataDir, report);
  const SysOption::Values sys = settings ? settings->first : SysOption::Values{};
  const Option::Values member = settings ? settings->second : Option::Values{};
  if (sys.allowedClients.empty())
    report.note("AllowedClients is empty: every address that reaches " + sys.listenAddress +
                " may send requests; name the hotel system's addresses in [SysOption] AllowedClients");
  checkListeningPort(sys, running, report);
  // USB first, as open_device goes; "USB" and "COM1" also fall back to ttyS0.
  const bool usb = member.portName == "USB";
  const bool usbReader = checkHidrawReaders(places, usb, report);
  // A PortName that names no port is the settings' problem, reported above.
  if (!usb && !(usbReader && Option::portNumber(member.portName)) &&
      Option::portNameProblem(member.portName).empty())
    checkSerialPort(member.portName, places, report);
  listSerialPorts(places, report);
  if (const std::string missing = missingTextConversion(); !missing.empty())
    report.problem("GBK text conversion: " + missing,
                   "install the C library's gconv modules (package libc6)");
  else
    report.ok("GBK text conversion available");
  if (places.probeReader && running)
    report.note("reader not probed: the running VexaMember uses it");
  else if (places.probeReader)
    probeReader(member.portName, *places.probeReader, report);
  std::fflush(out);
  return report.failed() ? 1 : 0;
}

}  // namespace vexa
