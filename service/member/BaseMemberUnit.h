// What a member device offers. TVexdrvRfMember (Mifare 1 on a Vexa reader) is
// the one implementation; a device for another card type derives from this.
#pragma once
#include <cstdint>
#include <string>

namespace vexa {

class TBaseMember {
 public:
  virtual ~TBaseMember() = default;
  virtual void ShowOptions() {}
  virtual bool Open() { return false; }
  virtual bool Close() { return false; }
  virtual bool IsAvailable() { return false; }
  virtual void Beep() {}
  virtual bool WriteCard(const std::string & /*CardNo*/, const std::string & /*Text1*/,
                         const std::string & /*Text2*/, const std::string & /*Text3*/, int32_t /*Channel*/) {
    return false;
  }
  virtual bool ReadCard(bool /*NeedPassword*/, std::string & /*CardNo*/, std::string &Password,
                        std::string &ExpireDate, std::string &GuestName, std::string &Score, int32_t /*Channel*/) {
    Password.clear();
    ExpireDate.clear();
    GuestName.clear();
    Score.clear();
    return false;
  }
};

}  // namespace vexa
