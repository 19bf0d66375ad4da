// What a member device offers. VexdrvRfMember (Mifare 1 on a Vexa reader) is
// the one implementation; a device for another card type derives from this.
#pragma once
#include <cstdint>
#include <string>

namespace vexa {

class BaseMember {
 public:
  virtual ~BaseMember() = default;
  virtual void showOptions() {}
  virtual bool open() { return false; }
  virtual bool close() { return false; }
  virtual bool isAvailable() { return false; }
  virtual void beep() {}
  virtual bool writeCard(const std::string & /*CardNo*/, const std::string & /*Text1*/,
                         const std::string & /*Text2*/, const std::string & /*Text3*/, int32_t /*Channel*/) {
    return false;
  }
  virtual bool readCard(bool /*NeedPassword*/, std::string & /*CardNo*/, std::string &password,
                        std::string &expireDate, std::string &guestName, std::string &score,
                        int32_t /*Channel*/) {
    password.clear();
    expireDate.clear();
    guestName.clear();
    score.clear();
    return false;
  }
};

}  // namespace vexa
