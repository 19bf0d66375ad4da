#include "doorlock/DoorlockMessageHandler.h"

#include <algorithm>
#include <optional>

#include "core/Text.h"
#include "doorlock/BaseDoorlock.h"
#include "doorlock/DoorlockRecordManager.h"
#include "log/LogText.h"
#include "protocol/RequestXml.h"
#include "protocol/XmlText.h"

namespace vexa {

namespace {

// Optional sign, digits, optional fraction: a number as the copy flag takes it.
std::optional<bool> numberIsNonZero(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  bool digits = false, nonzero = false, point = false;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      digits = true;
      nonzero |= c != '0';
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  return nonzero;
}

DateTime nowOf(Clock &clock) {
  LocalTime now = clock.now();
  now.second = std::min(now.second, 59);  // a leap second still reads as a time
  return encodeDateTime(now).value_or(0);
}

}  // namespace

std::string responseToXml(const DoorlockResponse &r) {
  std::string out = "<DoorResponse>";
  appendXmlElement(out, "RequestID", r.requestId);
  appendXmlElement(out, "ResultCode", r.resultCode);
  appendXmlElement(out, "ResultMessage", r.resultMessage);
  appendXmlElement(out, "CardNo", std::to_string(r.cardNo));
  out += "</DoorResponse>";
  return out;
}

bool parseCopyFlag(std::string_view text) {
  const std::string_view t = trimBlanks(text);
  if (equalsNoCase(t, "true")) return true;
  if (equalsNoCase(t, "false")) return false;
  return numberIsNonZero(t).value_or(false);
}

namespace {

void setResult(DoorlockResponse &r, bool ok, const char *done, const char *failed) {
  r.resultCode = ok ? "200" : "500";
  r.resultMessage = ok ? done : failed;
}

}  // namespace

void DoorlockMessageHandler::handleMessage(Connection &client, const std::string &request) {
  LogFile &log = parts_.log;
  log.writeLog("收到消息: \r\n" + escapeForLog(request, true));
  RequestXml root;
  if (!root.load(request)) return;
  const auto type = root.type();
  if (!type) return;
  log.writeLog("执行操作->");

  DoorlockResponse response;
  if (*type == "IssueCard") {
    const Outcome outcome = issueCard(root, response.cardNo);
    if (!outcome.performed) return;  // unreadable request: no response, no closing line
    setResult(response, outcome.issued, "发卡成功", "发卡失败");
    log.writeLog("房间(" + *root.childText(4) + ")" + response.resultMessage);
    sendResponse(client, responseToXml(response));
  } else if (*type == "ReadCard") {
    const bool read = readCard(response.cardNo);
    if (!read) response.cardNo = 0;
    setResult(response, read, "读卡成功", "读卡失败");
    log.writeLog(read ? "读卡成功，卡号为：" + std::to_string(response.cardNo) : "读卡失败");
    sendResponse(client, responseToXml(response));
  } else if (*type == "EraseCard") {
    // The trailing blank of both messages is part of the interface; the log has none.
    const bool erased = eraseCard();
    setResult(response, erased, "注销卡成功 ", "注销卡失败 ");
    log.writeLog(erased ? "注销卡成功" : "注销卡失败");
    sendResponse(client, responseToXml(response));
  }
  log.writeLog("完成一次操作");
}

DoorlockMessageHandler::Outcome DoorlockMessageHandler::issueCard(const RequestXml &root, int64_t &cardNo) {
  // Every parameter first: nothing reaches the device or the store unless the
  // whole request reads.
  std::optional<std::string> p[11];
  for (size_t i = 1; i <= 10; ++i) {
    p[i] = root.childText(i);
    if (!p[i]) return {};
  }
  const std::string &registerId = *p[1], &building = *p[2], &floor = *p[3], &room = *p[4], &guest = *p[5];
  const auto checkIn = parseDateTime(*p[6] + " " + *p[7]);
  const auto checkOut = parseDateTime(*p[8] + " " + *p[9]);
  if (!checkIn || !checkOut) return {};
  const bool isCopy = parseCopyFlag(*p[10]);

  const SysOption::Values opt = parts_.settings.get();
  // The card opens earlier and closes later by the configured delays.
  RoomCardIssue issue;
  issue.registerId = registerId;
  issue.buildingCode = building;
  issue.floorCode = floor;
  issue.roomCode = room;
  issue.guestName = guest;
  issue.start = addMinutes(*checkIn, -static_cast<int64_t>(opt.delayMinutes));
  issue.end = addMinutes(*checkOut, opt.delayMinutes2);
  issue.isCopy = isCopy;
  return {true, issueRoomCard(parts_, issue, cardNo)};
}

namespace {

// The card's start time: from the request, or with the store from now, or for
// a copy the room's stored time. None when the store cannot say it.
std::optional<DateTime> cardStartTime(const DoorlockParts &parts, const SysOption::Values &opt,
                                      const RoomCardIssue &issue, const std::string &roomNo) {
  if (!opt.useNativeDoorlockDb) return issue.start;
  const DateTime fromNow = addMinutes(nowOf(parts.clock), -static_cast<int64_t>(opt.delayMinutes));
  if (!issue.isCopy) return fromNow;
  // A failed lookup is not a room never issued: the copy must carry the room
  // card's time, not a fresh one.
  const std::optional<DateTime> stored = parts.store->lookupLastCheckInTime(roomNo);
  if (!stored) {
    parts.log.writeLog("门锁记录库读取失败,未发卡:房间" + roomNo);
    return std::nullopt;
  }
  if (*stored != 0) return *stored;
  parts.store->insertRoom(roomNo, fromNow);
  return fromNow;
}

// The journal keeps every attempt, issued or not.
void journalAttempt(const DoorlockParts &parts, const RoomCardIssue &issue, const std::string &roomNo,
                    int64_t cardNo, DateTime start) {
  IssueCardRecord record;
  record.registerId = issue.registerId;
  record.cardNo = std::to_string(cardNo);
  record.roomNo = roomNo;
  record.cardType = 1;
  record.lastCheckInTime = start;
  record.checkInTime = issue.start;
  record.checkOutTime = issue.end;
  record.isCopy = issue.isCopy;
  record.guestName = issue.guestName;
  record.opratingTime = nowOf(parts.clock);
  parts.store->addIssueCardRecord(record);
}

}  // namespace

bool issueRoomCard(const DoorlockParts &parts, const RoomCardIssue &issue, int64_t &cardNo) {
  const SysOption::Values opt = parts.settings.get();
  // The room as the record store knows it.
  const std::string roomNo = issue.buildingCode + issue.floorCode + issue.roomCode;
  DoorlockRecordManager *store = parts.store;
  const bool native = opt.useNativeDoorlockDb;
  // Choosing the start time, issuing and writing the room's time back are one
  // unit per room: two cards for one room at the same moment neither both add
  // the room nor interleave its read and write-back. Other rooms go on.
  std::optional<RoomLocks::Guard> roomUnit;
  if (native && store) roomUnit.emplace(store->lockRoom(roomNo));

  // A store that cannot take the room's time or the journal entry (locked by
  // another program past the busy timeout, not opened) issues no card: the
  // card would be reported issued with its record lost.
  cardNo = 0;
  const bool recorded = native || opt.saveDoorlockRecord;
  if (recorded && !(store && store->checkWritable())) {
    parts.log.writeLog("门锁记录库无法写入,未发卡:房间" + roomNo);
    return false;
  }
  const std::optional<DateTime> t = cardStartTime(parts, opt, issue, roomNo);
  if (!t) return false;

  bool issued = false;
  if (BaseDoorlock *device = parts.device)
    issued = device->issueCard(issue.registerId, issue.buildingCode, issue.floorCode, issue.roomCode,
                               issue.guestName, *t, *t, issue.end, issue.end, issue.isCopy, cardNo);
  // A regular card that was issued becomes the room's last check-in.
  if (issued && native && !issue.isCopy) store->updateLastCheckInTime(roomNo, *t);
  roomUnit.reset();

  if (opt.saveDoorlockRecord) journalAttempt(parts, issue, roomNo, cardNo, *t);
  return issued;
}

bool DoorlockMessageHandler::readCard(int64_t &cardNo) {
  return parts_.device && parts_.device->readCard(cardNo);
}

bool DoorlockMessageHandler::eraseCard() {
  return parts_.device && parts_.device->eraseCard();
}

}  // namespace vexa
