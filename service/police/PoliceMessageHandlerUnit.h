// Requests of the police interface (mode 2): whatever arrives is answered with
// the police device's current guest, or with an empty PoliceResponse.
#pragma once
#include <optional>
#include <string>

#include "core/MessageHandler.h"
#include "police/BasePoliceUnit.h"

namespace vexa {

class TServiceCore;

// The <Guest> element; values XML-escaped. nullopt when GenderID is not an
// integer (no SalutationID can be formed).
std::optional<std::string> GuestToXml(const TGuest &guest);

// The identity card number as the log may keep it: every character but the
// last four replaced by '*'.
std::string MaskIdCardNo(std::string_view idCardNo);

class TPoliceMessageHandler final : public TMessageHandler {
 public:
  explicit TPoliceMessageHandler(TServiceCore &core) : core_(core) {}
  void HandleMessage(TConnection &thread, const std::string &request) override;
  void SendGuest(TConnection &thread, const TGuest *guest);

 private:
  TServiceCore &core_;
};

}  // namespace vexa
