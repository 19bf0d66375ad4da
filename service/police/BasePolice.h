// The police device interface: a source of guest identity data that hands out
// its current guest record. No device of this kind is part of the service; one
// is installed into ServiceCore by whoever has such a source.
#pragma once
#include <memory>
#include <string>

namespace vexa {

// The guest record fields the service reads; GenderID holds a decimal integer.
struct Guest {
  std::string roomNo;
  std::string enterTime;
  std::string idCardNo;
  std::string name;
  std::string nationality;
  std::string genderId;
  std::string countryCode;
  std::string provinceCode;
  std::string address;
  std::string birthday;
};

class BasePolice {
 public:
  virtual ~BasePolice() = default;
  // The device's own option dialog (Options action of the main window).
  virtual void showOptions() = 0;
  // The current guest, or null when there is none. Shared and const: the record
  // stays valid and unchanged while a response is built from it, whatever the
  // device does with its current guest meanwhile.
  virtual std::shared_ptr<const Guest> getGuest() = 0;
};

}  // namespace vexa
