#include "member/VexdrvRfMember.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "app/Option.h"
#include "log/LogFile.h"
#include "log/LogText.h"
#include "member/GbkText.h"
#include "member/MemberCardLayout.h"
#include "member/VexdrvApi.h"

namespace vexa {

namespace {
constexpr int32_t kBaud = 115200;
constexpr const char *kTransportKey = "FFFFFFFFFFFF";
// zq_kb_getpin copies the reply without telling its length; the library
// delivers at most 16 bytes.
constexpr size_t kPinBuffer = 16;

bool stopHere(const BaseMember::GoOn &goOn) {
  return goOn && !goOn();
}

// What became of a PIN entry that gave no PIN, by the pad's status word
// (negated by the library) or the library's own failure.
const char *pinEntryFailure(int16_t status) {
  switch (status) {
    case -0x0120:
      return "密码输入已取消:";
    case -0x0121:
      return "密码输入超时:";
    case -0x0130:
      return "未找到密码键盘,无法输入密码:";
    default:
      return "密码输入失败:";
  }
}
}  // namespace

VexdrvRfMember::VexdrvRfMember(Option &option, LogFile &log, std::unique_ptr<VexdrvApi> api,
                               std::string memberKey, std::string pinPadKey)
    : option_(option),
      log_(log),
      ownedApi_(std::move(api)),
      api_(*ownedApi_),
      memberKey_(std::move(memberKey)),
      pinPadKey_(std::move(pinPadKey)) {}

VexdrvRfMember::VexdrvRfMember(Option &option, LogFile &log, VexdrvApi &api, std::string memberKey,
                               std::string pinPadKey)
    : option_(option),
      log_(log),
      api_(api),
      memberKey_(std::move(memberKey)),
      pinPadKey_(std::move(pinPadKey)) {}

VexdrvRfMember::~VexdrvRfMember() = default;

std::optional<int32_t> VexdrvRfMember::resolvePort(const std::string &portName, std::string &why) {
  if (auto n = Option::portNumber(portName)) return *n;
  why = Option::portNameProblem(portName);
  if (!why.empty()) return std::nullopt;
  const int16_t st = api_.bind_serial_port(kBoundPort, portName.c_str());
  if (st == 0) return kBoundPort;
  why = "PortName=" + portName + " cannot be bound to a serial port: " + statusDetail(st);
  return std::nullopt;
}

std::string VexdrvRfMember::statusDetail(int16_t status) {
  return describeStatus(api_, status);
}

bool VexdrvRfMember::openDevice(const std::string &portName) {
  handle_ = 0;
  std::string why;
  const auto port = resolvePort(portName, why);
  const int32_t h = port ? api_.open_device(*port, kBaud) : 0;
  if (h < 1) {
    if (h < 0) {
      why = statusDetail(static_cast<int16_t>(h));
    } else if (port) {
      const std::string_view reason = api_.last_error();
      why = reason.empty() ? "no reader answered" : std::string(reason);
    }
    log_.writeLog("卡设备打开失败:" + portName, why);
    return false;
  }
  handle_ = h;
  return true;
}

bool VexdrvRfMember::closeDevice() {
  const int32_t h = handle_;
  api_.CloseCard(h);
  bool closed = false;
  if (h > 1) {
    const int16_t st = api_.close_device(h);
    closed = st == 0;
    if (!closed) log_.writeLog("卡设备关闭失败", statusDetail(st));
  }
  handle_ = 0;
  return closed;
}

std::string VexdrvRfMember::activateCard(uint8_t block) {
  const int32_t h = handle_;
  // Each failure is logged at once and also handed back: the block access
  // that follows fails only because of it, and its line names it as the cause.
  auto fail = [&](const char *what, int16_t st) {
    std::string line = what + std::to_string(st);
    log_.writeLog(line, statusDetail(st));
    return line;
  };
  std::array<uint8_t, 16> snr{};
  int16_t st = api_.rf_card(h, 0, snr.data());
  if (st != 0) return fail("激活卡片失败:", st);
  // asc_hex writes the six key bytes and a closing 0x00.
  std::array<uint8_t, 7> key{};
  api_.asc_hex(kTransportKey, key.data(), 6);
  if (api_.rf_authentication_key(h, 0, block, key.data()) == 0) return {};
  st = api_.rf_card(h, 0, snr.data());
  if (st != 0) return fail("二次激活卡片失败:", st);
  key.fill(0);
  api_.asc_hex(memberKey_.c_str(), key.data(), 6);
  st = api_.rf_authentication_key(h, 0, block, key.data());
  key.fill(0);
  if (st != 0) return fail("二次扇区密码认证失败:", st);
  return {};
}

void VexdrvRfMember::logBlockFailure(const char *what, int16_t status, const std::string &cause) {
  std::string why = statusDetail(status);
  if (!cause.empty()) why += ", 起因:" + cause;
  log_.writeLog(what + std::to_string(status), why);
}

bool VexdrvRfMember::checkReader() {
  std::lock_guard lock(operation_);
  const std::string portName = option_.get().portName;
  if (!openDevice(portName)) return false;
  log_.writeLog("卡设备打开成功:" + portName);
  beepOpenReader();
  closeDevice();
  return true;
}

bool VexdrvRfMember::forgetHandle() {
  std::lock_guard lock(operation_);
  handle_ = 0;
  return true;
}

void VexdrvRfMember::beep() {
  // Called on its own (the test dialog's button) it waits for an operation in
  // progress, so the library is never entered from two threads at once.
  std::lock_guard lock(operation_);
  beepOpenReader();
}

void VexdrvRfMember::beepOpenReader() {
  api_.dev_beep(handle_, 1, 1, 1);
}

bool VexdrvRfMember::writeCard(const std::string &cardNo, const std::string &, const std::string &,
                               const std::string &, int32_t, const GoOn &goOn) {
  std::lock_guard lock(operation_);
  const Option::Values opt = option_.get();
  const auto block = static_cast<uint8_t>(opt.block);
  // A number the read cannot give back, or a block that would lock its
  // sector, is refused before the reader is touched.
  if (hasControlOrInvalid(cardNo)) {
    log_.writeLog("写卡失败:卡号含有控制字符,卡号为:" + logValue(cardNo));
    return false;
  }
  const auto cardBytes = utf8ToGbk(cardNo);
  if (!cardBytes) {
    log_.writeLog("写卡失败:卡号含有卡片无法保存的字符,卡号为:" + logValue(cardNo));
    return false;
  }
  if (cardBytes->size() > kMaxReadableCardNo) {
    log_.writeLog("写卡失败:卡号超过8个字符,无法按原样读回,卡号为:" + logValue(cardNo));
    return false;
  }
  if (!isMemberDataBlock(block)) {
    log_.writeLog("写卡失败:块号" + std::to_string(block) + "是0块或扇区尾块,不能写入会员数据");
    return false;
  }
  if (stopHere(goOn)) {
    log_.writeLog("客户端已断开,不再写卡");
    return false;
  }
  if (!openDevice(opt.portName)) return false;
  const std::string cause = activateCard(block);
  const std::array<uint8_t, 16> data = buildMemberBlock(*cardBytes);
  const int16_t st = api_.rf_write(handle_, block, data.data());
  bool ok = false;
  if (st != 0) {
    logBlockFailure("写卡失败:", st, cause);
  } else {
    beepOpenReader();
    log_.writeLog("写卡成功卡号为:" + cardNo);
    ok = true;
  }
  closeDevice();
  return ok;
}

std::optional<MemberCard> VexdrvRfMember::readCard(bool needPassword, int32_t, const GoOn &goOn) {
  std::lock_guard lock(operation_);
  if (stopHere(goOn)) {
    log_.writeLog("客户端已断开,不再读卡");
    return std::nullopt;
  }
  const Option::Values opt = option_.get();
  const auto block = static_cast<uint8_t>(opt.block);
  if (!openDevice(opt.portName)) return std::nullopt;
  const std::string cause = activateCard(block);
  std::array<uint8_t, 16> data{};
  const int16_t st = api_.rf_read(handle_, block, data.data());
  std::optional<MemberCard> card;
  if (st != 0) {
    logBlockFailure("读卡失败:", st, cause);
  } else {
    // The Mifare member card holds the number only: no expiry date, name or points.
    card.emplace();
    card->cardNo = gbkToUtf8(cardNoFromBlock(data));
    beepOpenReader();
    log_.writeLog("读卡成功,卡号为:" + logValue(card->cardNo));
    if (needPassword || opt.isInputPwd) card->password = inputPassword(goOn);
  }
  closeDevice();
  return card;
}

std::string VexdrvRfMember::inputPassword(const GoOn &goOn) {
  const int32_t h = handle_;
  // The pad's wait cannot be cut short once it runs: the last look is just
  // before it.
  if (stopHere(goOn)) {
    log_.writeLog("客户端已断开,不再输入密码");
    return {};
  }
  // The first refusal is the one that says why there is no PIN: a pad that
  // is not there refuses its settings, and the entry then fails only for that.
  int16_t failed = 0;
  auto note = [&](int16_t st) {
    if (failed == 0) failed = st;
  };
  api_.set_kb_type(1);
  api_.zq_kb_open(0, kBaud);
  note(api_.zq_kb_settimeout(h, 20));
  note(api_.zq_kb_setpasslen(h, 6));
  note(api_.zq_kb_downloadmainkey(h, 0, 0, pinPadKey_.c_str()));
  note(api_.zq_kb_downloaduserkey(h, 0, 0, 0, pinPadKey_.c_str()));
  api_.zq_kb_activekey(h, 0, 0);
  std::array<uint8_t, kPinBuffer> pin{};
  std::string result;
  const int16_t st = api_.zq_kb_getpin(h, 1, pin.data());
  note(st);
  if (st == 0) {
    size_t n = 0;
    while (n < 6 && pin[n] != 0) ++n;
    result = gbkToUtf8(std::string_view(reinterpret_cast<const char *>(pin.data()), n));
  } else {
    log_.writeLog(pinEntryFailure(failed) + statusDetail(failed));
  }
  pin.fill(0);
  api_.zq_kb_close(h);
  return result;
}

}  // namespace vexa
