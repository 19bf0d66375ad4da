// The member device for Mifare 1 cards on a Vexa reader. Every operation
// opens the reader, does its work and closes it again; one operation at a
// time (a second caller waits), and DeviceHandle is 0 between operations.
// Keys come from the installation settings and are never logged.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "member/BaseMember.h"

namespace vexa {

class Option;
class LogFile;
class VexdrvApi;

class VexdrvRfMember final : public BaseMember {
 public:
  // Serial port number that a device path in PortName is bound to.
  static constexpr int32_t kBoundPort = 31;

  // The device owns its library seam: the seam lives as long as the device,
  // whoever holds the device and whatever it is destroyed with.
  VexdrvRfMember(Option &option, LogFile &log, std::unique_ptr<VexdrvApi> api, std::string memberKey,
                 std::string pinPadKey);
  // A seam the caller keeps alive for the device's life (tests, --check).
  VexdrvRfMember(Option &option, LogFile &log, VexdrvApi &api, std::string memberKey, std::string pinPadKey);
  ~VexdrvRfMember() override;

  bool checkReader() override;
  bool forgetHandle() override;
  bool isAvailable() override { return true; }
  void beep() override;
  bool writeCard(const std::string &cardNo, const std::string &text1, const std::string &text2,
                 const std::string &text3, int32_t channel, const GoOn &goOn = {}) override;
  std::optional<MemberCard> readCard(bool needPassword, int32_t channel, const GoOn &goOn = {}) override;

  int32_t deviceHandle() const { return handle_.load(); }

 private:
  // The port number for open_device, or nullopt with why the name gives none.
  std::optional<int32_t> resolvePort(const std::string &portName, std::string &why);
  bool openDevice(const std::string &portName);
  bool closeDevice();
  void beepOpenReader();  // inside an operation, the lock held
  // "" when the block is open; else the first failure, logged, and named
  // here (its message and status) for the block access that then fails.
  std::string activateCard(uint8_t block);
  // A status as the log shows it: the number, then the library's name and
  // text (or the reader's refusal with its status word) and the system's
  // reason of the failing call.
  std::string statusDetail(int16_t status);
  // "读卡失败:-259" as it is, its explanation (and the cause) on the next line.
  void logBlockFailure(const char *what, int16_t status, const std::string &cause);
  std::string inputPassword(const GoOn &goOn);

  Option &option_;
  LogFile &log_;
  std::unique_ptr<VexdrvApi> ownedApi_;  // null when the caller keeps the seam
  VexdrvApi &api_;
  const std::string memberKey_;
  const std::string pinPadKey_;
  std::mutex operation_;
  std::atomic<int32_t> handle_{0};
};

}  // namespace vexa
