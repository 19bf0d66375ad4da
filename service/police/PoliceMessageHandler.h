// Requests of the police interface (mode 2): whatever arrives is answered with
// the police device's current guest, or with an empty PoliceResponse.
#pragma once
#include <optional>
#include <string>

#include "core/MessageHandler.h"
#include "log/LogFile.h"
#include "police/BasePolice.h"

namespace vexa {

// The <Guest> element; values XML-escaped. nullopt when GenderID is not an
// integer (no SalutationID can be formed).
std::optional<std::string> guestToXml(const Guest &guest);

// The identity card number as the log may keep it: every character but the
// last four replaced by '*'.
std::string maskIdCardNo(std::string_view idCardNo);

class PoliceMessageHandler final : public MessageHandler {
 public:
  // `device` may be null (none installed): every request gets the empty answer.
  PoliceMessageHandler(LogFile &log, BasePolice *device) : log_(log), device_(device) {}
  void handleMessage(Connection &client, const std::string &request) override;
  void sendGuest(Connection &client, const Guest *guest);

 private:
  LogFile &log_;
  BasePolice *const device_;
};

}  // namespace vexa
