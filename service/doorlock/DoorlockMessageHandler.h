// Requests of the door-lock interface (mode 1): "IssueCard", "ReadCard" and
// "EraseCard", worked through the installed door-lock device, with each room's
// card start time and the issued cards kept in the record store when the
// settings ask for it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "app/SysOption.h"
#include "core/Clock.h"
#include "core/MessageHandler.h"
#include "doorlock/DateTime.h"
#include "log/LogFile.h"

namespace vexa {

class RequestXml;
class BaseDoorlock;
class DoorlockRecordManager;

// The door-lock response record.
struct DoorlockResponse {
  std::string requestId;
  std::string resultCode;
  std::string resultMessage;
  int64_t cardNo = 0;
};

// <DoorResponse> with RequestID, ResultCode, ResultMessage and CardNo (signed
// decimal), one line, no declaration.
std::string responseToXml(const DoorlockResponse &r);

// The copy flag of "IssueCard": a number (non-zero is a copy) or true/false in
// any letter case; anything else, or nothing, is not a copy.
bool parseCopyFlag(std::string_view text);

// One room card as "IssueCard" and the door-lock test dialog issue it: Start
// and End as the card should have them (the request has already applied the
// delays; the dialog takes its boxes as they are).
struct RoomCardIssue {
  std::string registerId;
  std::string buildingCode;
  std::string floorCode;
  std::string roomCode;
  std::string guestName;
  DateTime start = 0;
  DateTime end = 0;
  bool isCopy = false;
};

// What door-lock work uses: the log, the settings, "now", the record store
// and the device (either may be null: not opened, not installed).
struct DoorlockParts {
  LogFile &log;
  SysOption &settings;
  Clock &clock;
  DoorlockRecordManager *store;
  BaseDoorlock *device;
};

// The card's start time (from Start, or from now and the record store when
// UseNativeDoorlockDb is on), the device's IssueCard, the room's last check-in
// time and the issue-card record. False without a door-lock device.
bool issueRoomCard(const DoorlockParts &parts, const RoomCardIssue &issue, int64_t &cardNo);

class DoorlockMessageHandler final : public MessageHandler {
 public:
  explicit DoorlockMessageHandler(DoorlockParts parts) : parts_(parts) {}
  void handleMessage(Connection &client, const std::string &request) override;

 private:
  struct Outcome {
    bool performed = false;  // false: the request could not be read, no response
    bool issued = false;
  };
  Outcome issueCard(const RequestXml &root, int64_t &cardNo);
  bool readCard(int64_t &cardNo);
  bool eraseCard();

  const DoorlockParts parts_;
};

}  // namespace vexa
