// Member-card reader settings, section [MemberOption] of Option.ini.
// Connection threads read a snapshot (Get) at every card operation while the
// option dialog may replace it (Set); each value is read and replaced whole.
#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace vexa {

class TOption {
 public:
  struct Values {
    std::string PortName = "USB";
    int Block = 4;
    bool IsInputPwd = false;
    std::string CardTypeName = "Mifare 1";
  };

  explicit TOption(std::filesystem::path fileName) : fileName_(std::move(fileName)) {}

  void Load();
  // Writes the four keys into the file, keeping everything else; atomic.
  bool Save();

  Values Get() const;
  void Set(const Values &v);
  const std::filesystem::path &FileName() const { return fileName_; }

  // The number passed to open_device for a port name: "USB" and "COM1" give 0,
  // "COM2".."COM6" give 1..5, compared exactly (case counts); else nullopt.
  static std::optional<int> PortNumber(const std::string &portName);

 private:
  const std::filesystem::path fileName_;
  mutable std::mutex mutex_;
  Values values_;
};

}  // namespace vexa
