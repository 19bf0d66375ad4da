// The member device for Mifare 1 cards on a Vexa reader. Every operation
// opens the reader, does its work and closes it again; one operation at a
// time (a second caller waits), and DeviceHandle is 0 between operations.
// Keys come from the installation settings and are never logged.
#pragma once
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "member/BaseMemberUnit.h"

namespace vexa {

class TOption;
class TLogFile;
class TVexdrvApi;

class TVexdrvRfMember final : public TBaseMember {
 public:
  // Serial port number that a device path in PortName is bound to.
  static constexpr int32_t kBoundPort = 31;

  TVexdrvRfMember(TOption &option, TLogFile &log, TVexdrvApi &api, std::string memberKey, std::string pinPadKey);

  void ShowOptions() override {}  // the option dialog belongs to the windowed program
  bool Open() override;
  bool Close() override;
  bool IsAvailable() override { return true; }
  void Beep() override;
  bool WriteCard(const std::string &CardNo, const std::string &Text1, const std::string &Text2,
                 const std::string &Text3, int32_t Channel) override;
  bool ReadCard(bool NeedPassword, std::string &CardNo, std::string &Password, std::string &ExpireDate,
                std::string &GuestName, std::string &Score, int32_t Channel) override;

  int32_t DeviceHandle() const { return handle_.load(); }

 private:
  std::optional<int32_t> ResolvePort(const std::string &portName);
  bool OpenDevice(const std::string &portName);
  bool CloseDevice();
  void ActivateCard(uint8_t block);
  std::string InputPassword();

  TOption &option_;
  TLogFile &log_;
  TVexdrvApi &api_;
  const std::string memberKey_;
  const std::string pinPadKey_;
  std::mutex operation_;
  std::atomic<int32_t> handle_{0};
};

}  // namespace vexa
