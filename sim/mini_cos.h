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
//   00 D6 / 00 B0           UPDATE / READ BINARY, P1 bit 7 set: short file identifier
//                           (EF number's low 5 bits) in P1, offset in P2; else offset P1P2 in
//                           the current EF
// Access rights carried in the create commands are stored but not enforced.
#pragma once
#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace vexsim {

class MiniCos {
 public:
  // A card as it leaves the factory: an MF named 1PAY.SYS.DDF01, key FF x 8, no EFs.
  MiniCos();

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
    std::vector<uint8_t> data;
  };
  std::vector<uint8_t> select(uint8_t p1, std::span<const uint8_t> data);
  std::vector<uint8_t> create(uint8_t p1, uint8_t p2, std::span<const uint8_t> data);
  std::vector<uint8_t> binary(bool write, uint8_t p1, uint8_t p2, std::span<const uint8_t> data, size_t le);
  std::vector<uint8_t> fci() const;
  Ef *find(uint16_t fid);

  bool mf_exists_ = true;
  bool building_ = false;
  std::array<uint8_t, 8> key_{};
  std::vector<uint8_t> name_;
  std::vector<Ef> efs_;
  int current_ = -1;  // index into efs_, -1: the MF
  std::vector<uint8_t> pending_;
  std::mt19937 rng_{0x5EED};
};

}  // namespace vexsim
