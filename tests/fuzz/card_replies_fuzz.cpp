// Reader replies are outside input: whatever a reader answers, the contact
// slot and dispenser functions must never write past the sizes stated in
// vexdrv.h. Byte 0 picks the function (and its length argument), the rest
// is the reply payload, served for every exchange of the call.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "recording_reader.h"
#include "vexdrv.h"

namespace {

constexpr size_t kGuard = 16;

// An output buffer with 16 marker bytes behind the size a function may fill. Bytes below max may
// change freely; check() aborts if a marker byte no longer holds 0xCC.
struct Out {
  // In the initialisers max means the parameter, so buf can be sized before the member max is set.
  explicit Out(size_t max) : buf(max + kGuard, 0xCC), max(max) {}
  uint8_t *u8() { return buf.data(); }
  char *text() { return reinterpret_cast<char *>(buf.data()); }
  void check() const {
    for (size_t i = max; i < buf.size(); ++i)
      if (buf[i] != 0xCC) std::abort();
  }
  std::vector<uint8_t> buf;
  size_t max;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The selector byte is required; a lone selector is still a valid input and gives an empty or
  // header-only reply.
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  // With the top bit set, three zero bytes come before the input as the reply header; otherwise
  // the input supplies the header itself. An input of 5 bytes gives a reply of 7 or 4 bytes.
  const size_t head = pick & 0x80 ? 3 : 0;  // mostly successes, else raw statuses
  vexa_test::Bytes reply(head + size - 1, 0x00);
  std::copy(data + 1, data + size, reply.begin() + static_cast<long>(head));

  vexa_test::RecordingReader r;
  // The same reply is queued five times, so a call that makes several exchanges meets it again.
  for (int i = 0; i < 5; ++i) r.reply_payload(reply);
  const int32_t h = r.handle();
  // Ranges from 1 to 1024: a size of 1 gives 8, a size of 1024 gives 1.
  const uint16_t len = static_cast<uint16_t>(1 + (size * 7) % 1024);  // a varying length argument
  const uint8_t cmd[4] = {0x00, 0x84, 0x00, 0x00};
  uint8_t n8 = 0;
  uint16_t n16 = 0;

  // The top bit takes part in the remainder too: 0x83 is 131, which picks case 11 with a zero
  // header.
  switch (pick % 24) {
    case 0: {
      Out o(100);
      ICC_Reset(h, 0, o.u8(), &n8);
      o.check();
      // The reported length must fit as well, since a caller would use it to walk the buffer.
      if (n8 > 100) std::abort();
      break;
    }
    case 1: {
      Out o(100);
      ICC_PowerOn_Baud(h, 1, 0x20, o.u8(), &n8);
      o.check();
      break;
    }
    case 2: {
      // Two hex digits for each of 100 bytes, plus the terminator.
      Out o(201);
      ICC_PowerOn_hex(h, 0, o.text(), &n8);
      o.check();
      break;
    }
    case 3: {
      Out o(1000);
      ICC_CommandExchange(h, 0, cmd, 4, o.u8(), &n16);
      o.check();
      if (n16 > 1000) std::abort();
      break;
    }
    case 4: {
      // Room for 300 bytes as hex digits, plus the terminator.
      Out o(601);
      ICC_CommandExchange_hex(h, 0, "00840000", o.text());
      o.check();
      break;
    }
    case 5: {
      Out o(1);
      contact_verify(h, o.u8());
      o.check();
      break;
    }
    case 6: {
      Out o(1);
      sle4442_is42(h, o.u8());
      o.check();
      break;
    }
    case 7: {
      // Gives 0 to 256, so both an empty read and a full 256-byte read occur. At 0 the buffer is
      // all guard and any changed byte there aborts.
      Out o(len % 257);
      sle4442_read(h, 0, static_cast<uint16_t>(len % 257), o.u8());
      o.check();
      break;
    }
    case 8: {
      Out o(100);
      sle4442_pwd_read(h, o.u8());
      o.check();
      break;
    }
    case 9: {
      Out o(100);
      sle4442_errcount_read(h, o.u8());
      o.check();
      break;
    }
    case 10: {
      Out o(100);
      sle4442_probit_read(h, &n8, o.u8());
      o.check();
      break;
    }
    case 11: {
      Out o(1);
      sle4428_is28(h, o.u8());
      o.check();
      break;
    }
    case 12: {
      Out o(len);
      sle4428_read(h, 0, len, o.u8());
      o.check();
      break;
    }
    case 13: {
      // This function is allowed two output bytes for each address asked for, hence twice len.
      Out o(2u * len);
      sle4428_probit_readdata(h, 0, len, o.u8());
      o.check();
      break;
    }
    case 14: {
      Out o(100);
      at88sc102_is102(h, o.u8());
      o.check();
      break;
    }
    case 15: {
      Out o(100);
      at88sc102_ua2_epwd_read(h, o.u8());
      o.check();
      break;
    }
    case 16: {
      Out o(1);
      at88sc102_pwd_errorcount(h, o.u8());
      o.check();
      break;
    }
    case 17: {
      Out o(6);
      at88sc102_ua1_epwd_check(h, o.u8());
      o.check();
      break;
    }
    case 18: {
      // Keeps the length within 1 to 64: len 63 gives 64, len 64 gives 1.
      Out o(len % 64 + 1);
      at88sc102_ua1_readdata(h, 0, static_cast<uint8_t>(len % 64 + 1), o.u8());
      o.check();
      break;
    }
    case 19: {
      // There is no output buffer to check; the call itself is what is exercised.
      at88sc102_ua2_clrdata(h, 2);
      break;
    }
    case 20: {
      Out o(300);
      nt_record(h, 1, o.u8());
      o.check();
      break;
    }
    case 21: {
      Out o(1000);
      ds_command_trn(h, cmd, 4, o.u8(), &n16);
      o.check();
      if (n16 > 1000) std::abort();
      break;
    }
    case 22: {
      Out o(20);
      Get_CARD_ID(h, o.u8());
      o.check();
      break;
    }
    case 23: {
      // The hex form of the 20 bytes allowed in case 22, plus the terminator.
      Out o(41);
      Get_CARD_ID_hex(h, o.text());
      o.check();
      uint16_t st;
      Query_status(h, &st);
      break;
    }
  }
  return 0;
}
