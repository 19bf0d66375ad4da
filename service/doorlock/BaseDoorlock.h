// The door-lock device interface: what a lock system's card encoder must offer
// to the door-lock handler and the door-lock test dialog. No device of this
// kind is part of the service; one is installed into ServiceCore by whoever
// has a lock system to drive.
#pragma once
#include <cstdint>
#include <string_view>

#include "doorlock/DateTime.h"

namespace vexa {

class BaseDoorlock {
 public:
  virtual ~BaseDoorlock() = default;

  // The device's own option dialog (Options action of the main window).
  virtual void showOptions() = 0;
  // Test dialog buttons; their results are not used by the service.
  virtual bool openPort() = 0;
  virtual bool beep() = 0;
  virtual bool closePort() = 0;
  // Writes a room card. Every caller passes the start time twice, then the end
  // time twice. cardNo receives the number the device gave the card.
  virtual bool issueCard(std::string_view registerId, std::string_view buildingCode,
                         std::string_view floorCode, std::string_view roomCode, std::string_view guestName,
                         DateTime startTime, DateTime startTime2, DateTime endTime, DateTime endTime2,
                         bool isCopy, int64_t &cardNo) = 0;
  virtual bool readCard(int64_t &cardNo) = 0;
  virtual bool eraseCard() = 0;
};

}  // namespace vexa
