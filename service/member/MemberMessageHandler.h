// Requests of the member-card interface (mode 3): "WriteMemberCard" and
// "ReadMemberCard", each one call of the installed member device, answered
// with the eight-element member response.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/MessageHandler.h"
#include "log/LogFile.h"
#include "member/BaseMember.h"

namespace vexa {

class RequestXml;

// The member response record; every field is text, empty when created.
struct MemberResponse {
  std::string requestId;
  std::string resultCode;
  std::string resultMessage;
  std::string cardNo;
  std::string password;
  std::string expireDate;
  std::string guestName;
  std::string score;
};

// <DoorResponse> with the eight elements in their fixed order (Password
// last), values XML-escaped, one line, no declaration.
std::string responseToXml(const MemberResponse &r);

class MemberMessageHandler final : public MessageHandler {
 public:
  // `device` may be null (no member device installed): every card request
  // then fails.
  MemberMessageHandler(LogFile &log, BaseMember *device) : log_(log), device_(device) {}
  void handleMessage(Connection &client, const std::string &request) override;

 private:
  // The device is told to stop where it safely can once the client has gone.
  void refuse(const std::string &why);
  void answerWrite(const RequestXml &root, Connection &client);
  void answerRead(const RequestXml &root, Connection &client);
  bool writeMemberCard(const RequestXml &root, const Connection &client);
  std::optional<MemberCard> readMemberCard(bool needPassword, int32_t channel, const Connection &client);

  LogFile &log_;
  BaseMember *const device_;
};

}  // namespace vexa
