// Requests of the door-lock interface (mode 1): "IssueCard", "ReadCard" and
// "EraseCard", worked through the installed door-lock device, with each room's
// card start time and the issued cards kept in the record store when the
// settings ask for it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/MessageHandler.h"
#include "doorlock/DateTime.h"

namespace vexa {

class TServiceCore;
class TRequestXml;

// The door-lock response record.
struct TDoorlockResponse {
  std::string RequestID;
  std::string ResultCode;
  std::string ResultMessage;
  int64_t CardNo = 0;
};

// <DoorResponse> with RequestID, ResultCode, ResultMessage and CardNo (signed
// decimal), one line, no declaration.
std::string ResponseToXml(const TDoorlockResponse &r);

// The copy flag of "IssueCard": a number (non-zero is a copy) or true/false in
// any letter case; anything else, or nothing, is not a copy.
bool ParseCopyFlag(std::string_view text);

class TDoorlockMessageHandler final : public TMessageHandler {
 public:
  explicit TDoorlockMessageHandler(TServiceCore &core) : core_(core) {}
  void HandleMessage(TConnection &thread, const std::string &request) override;

 private:
  struct Outcome {
    bool Performed = false;  // false: the request could not be read, no response
    bool Issued = false;
  };
  Outcome IssueCard(const TRequestXml &root, int64_t &cardNo);
  bool ReadCard(int64_t &cardNo);
  bool EraseCard();
  TDateTime Now();

  TServiceCore &core_;
};

}  // namespace vexa
