#include "doorlock/DoorlockMessageHandlerUnit.h"

#include <algorithm>
#include <optional>

#include "core/ServiceCore.h"
#include "core/Text.h"
#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "protocol/RequestXml.h"
#include "protocol/XmlText.h"

namespace vexa {

namespace {

// Optional sign, digits, optional fraction: a number as the copy flag takes it.
std::optional<bool> NumberIsNonZero(std::string_view s) {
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

}  // namespace

std::string ResponseToXml(const TDoorlockResponse &r) {
  std::string out = "<DoorResponse>";
  AppendXmlElement(out, "RequestID", r.RequestID);
  AppendXmlElement(out, "ResultCode", r.ResultCode);
  AppendXmlElement(out, "ResultMessage", r.ResultMessage);
  AppendXmlElement(out, "CardNo", std::to_string(r.CardNo));
  out += "</DoorResponse>";
  return out;
}

bool ParseCopyFlag(std::string_view text) {
  const std::string_view t = TrimBlanks(text);
  if (EqualsNoCase(t, "true")) return true;
  if (EqualsNoCase(t, "false")) return false;
  return NumberIsNonZero(t).value_or(false);
}

void TDoorlockMessageHandler::HandleMessage(TConnection &thread, const std::string &request) {
  TLogFile &log = core_.Log();
  log.WriteLog("收到消息: \r\n" + request);
  TRequestXml root;
  if (!root.Load(request)) return;
  const auto type = root.Type();
  if (!type) return;
  log.WriteLog("执行操作->");

  TDoorlockResponse response;
  if (*type == "IssueCard") {
    const Outcome outcome = IssueCard(root, response.CardNo);
    if (!outcome.Performed) return;  // unreadable request: no response, no closing line
    const std::string roomCode = *root.ChildText(4);
    if (outcome.Issued) {
      response.ResultCode = "200";
      response.ResultMessage = "发卡成功";
      log.WriteLog("房间(" + roomCode + ")发卡成功");
    } else {
      response.ResultCode = "500";
      response.ResultMessage = "发卡失败";
      log.WriteLog("房间(" + roomCode + ")发卡失败");
    }
    SendResponse(thread, ResponseToXml(response));
  } else if (*type == "ReadCard") {
    if (ReadCard(response.CardNo)) {
      response.ResultCode = "200";
      response.ResultMessage = "读卡成功";
      log.WriteLog("读卡成功，卡号为：" + std::to_string(response.CardNo));
    } else {
      response.CardNo = 0;
      response.ResultCode = "500";
      response.ResultMessage = "读卡失败";
      log.WriteLog("读卡失败");
    }
    SendResponse(thread, ResponseToXml(response));
  } else if (*type == "EraseCard") {
    // The trailing blank of both messages is part of the interface.
    if (EraseCard()) {
      response.ResultCode = "200";
      response.ResultMessage = "注销卡成功 ";
      log.WriteLog("注销卡成功");
    } else {
      response.ResultCode = "500";
      response.ResultMessage = "注销卡失败 ";
      log.WriteLog("注销卡失败");
    }
    SendResponse(thread, ResponseToXml(response));
  }
  log.WriteLog("完成一次操作");
}

TDateTime TDoorlockMessageHandler::Now() {
  TLocalTime now = core_.Clock().Now();
  now.Second = std::min(now.Second, 59);  // a leap second still reads as a time
  return EncodeDateTime(now).value_or(0);
}

TDoorlockMessageHandler::Outcome TDoorlockMessageHandler::IssueCard(const TRequestXml &root, int64_t &cardNo) {
  // Every parameter first: nothing reaches the device or the store unless the
  // whole request reads.
  std::optional<std::string> p[11];
  for (size_t i = 1; i <= 10; ++i) {
    p[i] = root.ChildText(i);
    if (!p[i]) return {};
  }
  const std::string &registerId = *p[1], &building = *p[2], &floor = *p[3], &room = *p[4], &guest = *p[5];
  const auto checkIn = ParseDateTime(*p[6] + " " + *p[7]);
  const auto checkOut = ParseDateTime(*p[8] + " " + *p[9]);
  if (!checkIn || !checkOut) return {};
  const bool isCopy = ParseCopyFlag(*p[10]);

  const TSysOption::Values opt = core_.SysOption().Get();
  // The card opens earlier and closes later by the configured delays.
  const TDateTime start = AddMinutes(*checkIn, -static_cast<int64_t>(opt.DelayMinutes));
  const TDateTime end = AddMinutes(*checkOut, opt.DelayMinutes2);
  // The room as the record store knows it.
  const std::string roomNo = building + floor + room;

  TDoorlockRecordManager *store = core_.RecordStore();
  const bool native = opt.UseNativeDoorlockDb;
  // Choosing the start time, issuing and writing the room's time back are one
  // unit per room: two cards for one room at the same moment neither both add
  // the room nor interleave its read and write-back. Other rooms go on.
  std::optional<RoomLocks::Guard> roomUnit;
  if (native && store) roomUnit.emplace(store->LockRoom(roomNo));

  // The card's start time: from the request, or with the store from now, or
  // for a copy the room's stored time.
  TDateTime t = start;
  if (native) {
    const TDateTime fromNow = AddMinutes(Now(), -static_cast<int64_t>(opt.DelayMinutes));
    if (!isCopy) {
      t = fromNow;
    } else {
      t = store ? store->GetLastCheckInTime(roomNo) : 0;
      if (t == 0) {
        t = fromNow;
        if (store) store->InsertRoom(roomNo, t);
      }
    }
  }

  cardNo = 0;
  bool issued = false;
  if (TBaseDoorlock *device = core_.DoorlockDevice())
    issued = device->IssueCard(registerId, building, floor, room, guest, t, t, end, end, isCopy, cardNo);

  // A regular card that was issued becomes the room's last check-in.
  if (issued && native && !isCopy && store) store->UpdateLastCheckInTime(roomNo, t);
  roomUnit.reset();

  // The journal keeps every attempt, issued or not.
  if (opt.SaveDoorlockRecord && store) {
    TIssueCardRecord record;
    record.RegisterId = registerId;
    record.CardNo = std::to_string(cardNo);
    record.RoomNo = roomNo;
    record.CardType = 1;
    record.LastCheckInTime = t;
    record.CheckInTime = start;
    record.CheckOutTime = end;
    record.IsCopy = isCopy;
    record.GuestName = guest;
    record.OpratingTime = Now();
    store->AddIssueCardRecord(record);
  }
  return {true, issued};
}

bool TDoorlockMessageHandler::ReadCard(int64_t &cardNo) {
  TBaseDoorlock *device = core_.DoorlockDevice();
  return device && device->ReadCard(cardNo);
}

bool TDoorlockMessageHandler::EraseCard() {
  TBaseDoorlock *device = core_.DoorlockDevice();
  return device && device->EraseCard();
}

}  // namespace vexa
