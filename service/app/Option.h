// Member-card reader settings, section [MemberOption] of Option.ini.
// Connection threads read a snapshot (Get) at every card operation while the
// option dialog may replace it (Set); each value is read and replaced whole.
#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vexa {

class Option {
 public:
  struct Values {
    std::string portName = "USB";
    int block = 4;
    bool isInputPwd = false;
    std::string cardTypeName = "Mifare 1";
  };

  explicit Option(std::filesystem::path fileName) : fileName_(std::move(fileName)) {}

  void load();
  // Writes the four keys into the file, keeping everything else; atomic.
  bool save();

  Values get() const;
  void set(const Values &v);
  const std::filesystem::path &fileName() const { return fileName_; }

  // The service's serial ports: COM1 to COM6, fewer than the library's 32.
  static constexpr int kComPorts = 6;

  // The number passed to open_device for a port name: "USB" and "COM1" give 0,
  // "COM2".."COM6" give 1..5, compared exactly (case counts); else nullopt.
  static std::optional<int> portNumber(const std::string &portName);
  // "USB", "COM1" ... "COM6": the names the option dialog offers.
  static std::vector<std::string> portNames();
  // Why a PortName gives no port (neither a name of portNames() nor a device
  // path); empty when it gives one. The same words for --check and the log.
  static std::string portNameProblem(const std::string &portName);

 private:
  const std::filesystem::path fileName_;
  mutable std::mutex mutex_;
  Values values_;
};

}  // namespace vexa
