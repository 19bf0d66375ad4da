// PIN entry on the reader's pad for the PIN-pad features. The pad hands the
// digits to the host, which places them into the card's command: entry on
// the pad, not entry inside the reader. The digits live only in buffers of
// this file and are wiped before they go out of scope; nothing logs them.
#include <string.h>

extern "C" {
#include <ifdhandler.h>
}

#include <algorithm>
#include <string>

#include "pcsc/driver_log.h"
#include "pcsc/vexa_reader.h"
#include "vexdrv_reader_words.h"

namespace vexa_pcsc {
namespace {

namespace rw = vexdrv::reader_words;
constexpr uint8_t kDefaultTimeout = 30;  // seconds, when the request leaves it to the reader
constexpr uint8_t kShortestTimeout = 6;  // the pad takes no shorter one
constexpr int kPromptEnter = 1, kPromptAgain = 2;

// Wipes a string's characters when it goes out of scope.
struct Wiped {
  std::string text;
  ~Wiped() { explicit_bzero(text.data(), text.size()); }
};

Bytes with_sw(uint16_t word) {
  return {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word & 0xFF)};
}

Response put(const Bytes &reply, std::span<uint8_t> response, size_t &length) {
  if (reply.size() > response.size()) return IFD_ERROR_INSUFFICIENT_BUFFER;
  std::copy(reply.begin(), reply.end(), response.begin());
  length = reply.size();
  return IFD_SUCCESS;
}

// The prompt on the display, where the request wants prompts shown.
void show_prompt(int32_t handle, const char *text) {
  lcd_clear(handle);
  lcd_display_string(handle, 0, 0, static_cast<int16_t>(std::char_traits<char>::length(text)),
                     reinterpret_cast<const uint8_t *>(text));
}

}  // namespace

// One PIN from the pad: IFD_SUCCESS with the digits, or with `word` set
// (and no digits) when the member cancelled or the time ran out; else a
// failure of the reader.
Response VexaReader::enter_pin(int prompt, uint8_t timeout_s, const PinFormat &format, std::string &outcome,
                               uint16_t &word) {
  set_kb_type(1);  // the PIN pad plugged into the reader
  const uint8_t seconds = timeout_s == 0 ? kDefaultTimeout : std::max(timeout_s, kShortestTimeout);
  int16_t st = zq_kb_settimeout(handle_, seconds);
  if (st == RS_OK) st = zq_kb_setpasslen(handle_, format.max_digits);
  uint8_t pin[17] = {};
  if (st == RS_OK) st = zq_kb_getpin(handle_, prompt, pin);
  outcome.assign(reinterpret_cast<const char *>(pin), strnlen(reinterpret_cast<const char *>(pin), 16));
  explicit_bzero(pin, sizeof pin);
  if (st == RS_OK) return IFD_SUCCESS;
  outcome.clear();
  if (vexdrv::is_link_failure(st)) return lost();
  if (st == rw::as_status(rw::kPinCancelled) || st == rw::as_status(rw::kPinTimeout)) {
    word = st == rw::as_status(rw::kPinCancelled) ? pin_sw::kCancelled : pin_sw::kTimedOut;
    return IFD_SUCCESS;
  }
  log_line(LogLevel::kError, "reader %s: the PIN pad refused the entry (status %d)", name_.c_str(), st);
  return IFD_COMMUNICATION_ERROR;
}

Response VexaReader::pin_command(int slot, const PinRequest &request, std::span<uint8_t> response,
                                 size_t &length) {
  length = 0;
  if (slot < 0 || slot >= kSlotCount) return IFD_COMMUNICATION_ERROR;
  if (!connect()) return gone_code();
  if (!slots_[slot].powered) return IFD_ICC_NOT_PRESENT;
  // Storage cards take no APDUs.
  if (slot == kFieldSlot && field_card_ != FieldCard::kIso14443_4)
    return put(with_sw(pin_sw::kBadStructure), response, length);

  struct Step {
    int prompt;
    const char *text;
    uint8_t offset;
  };
  Step steps[3];
  size_t count = 0;
  if (!request.modify) {
    steps[count++] = {kPromptEnter, "PIN:", 0};
  } else {
    if (request.ask_old) steps[count++] = {kPromptEnter, "PIN:", request.offset_old};
    steps[count++] = {request.ask_old ? kPromptAgain : kPromptEnter, "New PIN:", request.offset_new};
    if (request.confirm) steps[count++] = {kPromptAgain, "New PIN again:", request.offset_new};
  }

  Bytes apdu = request.apdu;
  Wiped entered[3];
  uint16_t word = 0;
  for (size_t i = 0; i < count && word == 0; ++i) {
    if (request.messages != 0) show_prompt(handle_, steps[i].text);
    const Response r = enter_pin(steps[i].prompt, request.timeout_s, request.format, entered[i].text, word);
    if (r != IFD_SUCCESS) {
      if (open()) {
        if (request.messages != 0) lcd_clear(handle_);
        reopen();
      }
      return r;
    } else if (word != 0) {
      break;
    } else if (entered[i].text.size() < request.format.min_digits ||
               entered[i].text.size() > request.format.max_digits) {
      word = pin_sw::kWrongLength;
    } else if (request.confirm && i == count - 1 && entered[i].text != entered[i - 1].text) {
      word = pin_sw::kNewPinsDiffer;
    } else if (!place_pin(request.format, entered[i].text, steps[i].offset, apdu)) {
      word = pin_sw::kBadStructure;
    }
  }
  if (request.messages != 0 && open()) lcd_clear(handle_);
  if (!reopen()) return gone_code();
  if (word != 0) {
    explicit_bzero(apdu.data(), apdu.size());
    return put(with_sw(word), response, length);
  }
  Bytes reply;
  const Response r = send_apdu(slot, apdu, reply);
  explicit_bzero(apdu.data(), apdu.size());
  if (r != IFD_SUCCESS) return r;
  return put(reply, response, length);
}

}  // namespace vexa_pcsc
