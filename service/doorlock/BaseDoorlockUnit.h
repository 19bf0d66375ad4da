// The door-lock device interface: what a lock system's card encoder must offer
// to the door-lock handler and the door-lock test dialog. No device of this
// kind is part of the service; one is installed into TServiceCore by whoever
// has a lock system to drive.
#pragma once
#include <cstdint>
#include <string_view>

#include "doorlock/DateTime.h"

namespace vexa {

class TBaseDoorlock {
 public:
  virtual ~TBaseDoorlock() = default;

  // The device's own option dialog (Options action of the main window).
  virtual void ShowOptions() = 0;
  // Test dialog buttons; their results are not used by the service.
  virtual bool OpenPort() = 0;
  virtual bool Beep() = 0;
  virtual bool ClosePort() = 0;
  // Writes a room card. Every caller passes the start time twice, then the end
  // time twice. cardNo receives the number the device gave the card.
  virtual bool IssueCard(std::string_view registerId, std::string_view buildingCode, std::string_view floorCode,
                         std::string_view roomCode, std::string_view guestName, TDateTime startTime,
                         TDateTime startTime2, TDateTime endTime, TDateTime endTime2, bool isCopy,
                         int64_t &cardNo) = 0;
  virtual bool ReadCard(int64_t &cardNo) = 0;
  virtual bool EraseCard() = 0;
};

}  // namespace vexa
