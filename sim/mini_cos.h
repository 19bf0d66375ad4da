// A small ISO 7816-4 card operating system for the CPU cards (contactless,
// contact and SAM): one MF with binary EFs. It answers the Demo's ready-made
// commands and returns ISO status words in the response (6D00 for unknown
// instructions); it never fails at the frame level.
//
//   00 84 00 00 Le          GET CHALLENGE (Le 4 or 8)
//   00 A4 00|02|04 ...      SELECT FILE by identifier (3F00 = MF, 61xx with its FCI) or by DF name
//   00 C0 00 00 Le          GET RESPONSE
//   80 0E 00 00 [08 key]    erase the MF (with key: the card's key must match)
//   80 E0 00 00 18 key(8) 0F 01 name      create MF (the DF name is the MF's FCI)
//   80 E0 02 00 07 fid(2) 00 rr ww size(2) create a binary EF (contact-card form)
//   80 E0 fid(2) 07 28 size(2) rr ww ff ff create a binary EF (contactless form)
//   80 E0 00 01 02 3F 00    end of MF creation
//   00 20 00 01 [08 pin]    VERIFY the card's PIN (8 bytes: ASCII digits, FF after them;
//                           "1234" as it leaves the factory): 90 00, or 63 Cx with x
//                           tries left, 69 83 once blocked; without data the tries left
//   00 24 00 01 10 old new  CHANGE REFERENCE DATA: the PIN, checked as VERIFY does
//   00 D6 / 00 B0           UPDATE / READ BINARY, P1 bit 7 set: short file identifier
//                           (EF number's low 5 bits) in P1, offset in P2; else offset P1P2 in
//                           the current EF
// CLA is checked per instruction (00 for the ISO ones, 80 for erase and
// create; 6E00 else). EFs are created only between creating the MF and
// ending its creation (6985 after); a factory-fresh card has its MF open for
// creation. Access rights of the create commands are enforced on READ and
// UPDATE BINARY (6982): the security state is 0, as no key presentation is
// modelled, so a file opens only when its lowest state is 0. On T=0 (contact
// cards) a case-4 command answers 61xx and its data comes by GET RESPONSE;
// on T=CL the data comes at once.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace vexsim {

class MiniCos {
 public:
  // A card as it leaves the factory: an MF named 1PAY.SYS.DDF01, key FF x 8, no EFs.
  MiniCos();

  // Contact cards speak T=0, contactless ones T=CL.
  void set_t0(bool t0) { t0_ = t0; }

  // One command APDU in; response data followed by SW1 SW2 out.
  std::vector<uint8_t> apdu(std::span<const uint8_t> cmd);
  // Power-up / activation: current file back to the MF, pending response dropped.
  void reset();

  std::vector<uint8_t> save() const;
  bool load(std::span<const uint8_t> image);
  std::string describe() const;

  static constexpr size_t kMemory = 16384;  // total EF bytes the card holds

 private:
  struct Ef {
    uint16_t fid;
    uint8_t read_right, write_right;
    bool contact_form;  // created with 80 E0 02 00 (nibbles lowest, highest)
    std::vector<uint8_t> data;
  };
  // A command APDU taken apart (short lengths only).
  struct Command {
    uint8_t cla, ins, p1, p2;
    size_t lc = 0, le = 0;
    bool has_le = false;
    std::span<const uint8_t> data;
  };
  static std::optional<Command> parse(std::span<const uint8_t> apdu);
  static std::optional<uint8_t> class_of(uint8_t ins);
  std::vector<uint8_t> get_challenge(const Command &a);
  std::vector<uint8_t> select_command(const Command &a);
  std::vector<uint8_t> get_response(const Command &a);
  std::vector<uint8_t> erase_mf(const Command &a);
  std::vector<uint8_t> verify(const Command &a);
  std::vector<uint8_t> change_pin(const Command &a);
  std::vector<uint8_t> check_pin(std::span<const uint8_t> pin);
  bool allowed(const Ef &e, bool write) const;
  std::vector<uint8_t> select(uint8_t p1, std::span<const uint8_t> data);
  std::vector<uint8_t> create(uint8_t p1, uint8_t p2, std::span<const uint8_t> data);
  std::vector<uint8_t> binary(bool write, uint8_t p1, uint8_t p2, std::span<const uint8_t> data, size_t le);
  std::vector<uint8_t> fci() const;
  Ef *find(uint16_t fid);

  bool mf_exists_ = true;
  bool building_ = true;
  bool t0_ = false;
  uint8_t security_state_ = 0;
  std::array<uint8_t, 8> key_{};
  static constexpr uint8_t kPinTries = 3;
  std::array<uint8_t, 8> pin_{'1', '2', '3', '4', 0xFF, 0xFF, 0xFF, 0xFF};
  uint8_t pin_tries_ = kPinTries;
  bool pin_verified_ = false;
  std::vector<uint8_t> name_;
  std::vector<Ef> efs_;
  int current_ = -1;  // index into efs_, -1: the MF
  std::vector<uint8_t> pending_;
  std::mt19937 rng_{0x5EED};
};

}  // namespace vexsim
