// Requests of the member-card interface (mode 3): "WriteMemberCard" and
// "ReadMemberCard", each one call of the installed member device, answered
// with the eight-element member response.
#pragma once
#include <cstdint>
#include <string>

#include "core/MessageHandler.h"

namespace vexa {

class TServiceCore;
class TRequestXml;

// The member response record; every field is text, empty when created.
struct TMemberResponse {
  std::string RequestID;
  std::string ResultCode;
  std::string ResultMessage;
  std::string CardNo;
  std::string Password;
  std::string ExpireDate;
  std::string GuestName;
  std::string Score;
};

// <DoorResponse> with the eight elements in their fixed order (Password
// last), values XML-escaped, one line, no declaration.
std::string ResponseToXml(const TMemberResponse &r);

class TMemberMessageHandler final : public TMessageHandler {
 public:
  explicit TMemberMessageHandler(TServiceCore &core) : core_(core) {}
  void HandleMessage(TConnection &thread, const std::string &request) override;

 private:
  bool WriteMemberCard(const TRequestXml &root);
  bool ReadMemberCard(bool needPassword, int32_t channel, TMemberResponse &out);

  TServiceCore &core_;
};

}  // namespace vexa
