// What a member device offers. VexdrvRfMember (Mifare 1 on a Vexa reader) is
// the one implementation; a device for another card type derives from this.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vexa {

// What a member card holds; texts the card has no room for stay empty.
struct MemberCard {
  std::string cardNo;
  std::string password;  // the PIN the member typed, when one was asked for
  std::string expireDate;
  std::string guestName;
  std::string score;
};

class BaseMember {
 public:
  // Asked at the points where an operation may stop without harm (never
  // inside a card write): false ends it there. Empty: always go on.
  using GoOn = std::function<bool()>;

  virtual ~BaseMember() = default;
  // Opens the reader, beeps it and closes it again: is a reader there?
  virtual bool checkReader() { return false; }
  // Drops the device's handle without a call to the reader.
  virtual bool forgetHandle() { return false; }
  virtual bool isAvailable() { return false; }
  virtual void beep() {}
  virtual bool writeCard(const std::string & /*CardNo*/, const std::string & /*Text1*/,
                         const std::string & /*Text2*/, const std::string & /*Text3*/, int32_t /*Channel*/,
                         const GoOn & /*goOn*/ = {}) {
    return false;
  }
  // The card read, or nullopt when the read failed.
  virtual std::optional<MemberCard> readCard(bool /*needPassword*/, int32_t /*channel*/,
                                             const GoOn & /*goOn*/ = {}) {
    return std::nullopt;
  }
};

}  // namespace vexa
