// The police device interface: a source of guest identity data that hands out
// its current guest record. No device of this kind is part of the service; one
// is installed into TServiceCore by whoever has such a source.
#pragma once
#include <memory>
#include <string>

namespace vexa {

// The guest record fields the service reads; GenderID holds a decimal integer.
struct TGuest {
  std::string RoomNo;
  std::string EnterTime;
  std::string IdCardNo;
  std::string Name;
  std::string Nationality;
  std::string GenderID;
  std::string CountryCode;
  std::string ProvinceCode;
  std::string Address;
  std::string Birthday;
};

class TBasePolice {
 public:
  virtual ~TBasePolice() = default;
  // The device's own option dialog (Options action of the main window).
  virtual void ShowOptions() = 0;
  // The current guest, or null when there is none. Shared and const: the record
  // stays valid and unchanged while a response is built from it, whatever the
  // device does with its current guest meanwhile.
  virtual std::shared_ptr<const TGuest> GetGuest() = 0;
};

}  // namespace vexa
