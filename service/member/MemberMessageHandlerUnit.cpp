/*
 * Answers card requests through the member device held by the core. HandleMessage logs and parses
 * the request and branches on the root's type; one TMemberResponse is filled along the way and
 * sent as XML. A request that does not load, has no type or an unknown one, or lacks needed
 * children returns without a response, while a device that fails or is absent yields code 500.
 */
#include "member/MemberMessageHandlerUnit.h"

#include "core/ServiceCore.h"
#include "protocol/RequestXml.h"
#include "protocol/XmlText.h"

namespace vexa {

std::string ResponseToXml(const TMemberResponse &r) {
  std::string out = "<DoorResponse>";
  AppendXmlElement(out, "RequestID", r.RequestID);
  AppendXmlElement(out, "ResultCode", r.ResultCode);
  AppendXmlElement(out, "ResultMessage", r.ResultMessage);
  AppendXmlElement(out, "CardNo", r.CardNo);
  AppendXmlElement(out, "ExpireDate", r.ExpireDate);
  AppendXmlElement(out, "GuestName", r.GuestName);
  AppendXmlElement(out, "Score", r.Score);
  AppendXmlElement(out, "Password", r.Password);
  out += "</DoorResponse>";
  return out;
}

void TMemberMessageHandler::HandleMessage(TConnection &thread, const std::string &request) {
  TLogFile &log = core_.Log();
  log.WriteLog("收到消息: \r\n" + request);
  TRequestXml root;
  TMemberResponse response;
  if (!root.Load(request)) return;
  const auto type = root.Type();
  if (!type) return;

  if (*type == "WriteMemberCard") {
    if (root.ChildCount() < 5) return;
    // Child 1 exists once the count has passed; it is kept for the answer and the log, since
    // WriteMemberCard returns only success or failure.
    const std::string cardNo = *root.ChildText(1);
    const bool ok = WriteMemberCard(root);
    response.CardNo = cardNo;
    if (ok) {
      response.ResultCode = "200";
      response.ResultMessage = "写卡成功";
      log.WriteLog("写卡成功,卡号为:" + cardNo);
    } else {
      response.ResultCode = "500";
      response.ResultMessage = "写卡失败";
      log.WriteLog("写卡失败,卡号为:" + cardNo);
    }
    SendResponse(thread, ResponseToXml(response));
  } else if (*type == "ReadMemberCard") {
    const auto flag = root.ChildInt(1);
    if (!flag) return;  // child missing or not an integer: no response
    // A missing or non-integer channel becomes -1.
    const int32_t channel = root.ChildInt(2).value_or(-1);
    if (ReadMemberCard(*flag == 1, channel, response)) {
      response.ResultCode = "200";
      response.ResultMessage = "读卡成功";
      log.WriteLog("读卡成功，卡号为：" + response.CardNo);
    } else {
      // The device writes straight into response, so a failed read may have left some fields
      // filled; starting afresh keeps them out of the 500 answer.
      response = TMemberResponse{};
      response.ResultCode = "500";
      response.ResultMessage = "读卡失败";
      log.WriteLog("读卡失败");
    }
    SendResponse(thread, ResponseToXml(response));
  }
}

bool TMemberMessageHandler::WriteMemberCard(const TRequestXml &root) {
  // The device is fetched from the core for each request and may be null, which counts as a failed
  // write.
  TBaseMember *device = core_.MemberDevice();
  const std::string cardNo = root.ChildText(1).value_or("");
  const std::string text1 = root.ChildText(2).value_or("");
  const std::string text2 = root.ChildText(3).value_or("");
  const std::string text3 = root.ChildText(4).value_or("");
  (void)root.ChildText(0);  // read and not used
  // Channel: -1 without a child at position 5; with one, the integer of
  // position 2, where "ReadMemberCard" keeps its channel.
  const int32_t channel = root.ChildCount() > 5 ? root.ChildInt(2).value_or(-1) : -1;
  if (!device) return false;
  return device->WriteCard(cardNo, text1, text2, text3, channel);
}

bool TMemberMessageHandler::ReadMemberCard(bool needPassword, int32_t channel, TMemberResponse &out) {
  // Cleared before the device is looked up, so that a null device leaves no earlier card data in
  // out.
  out.CardNo.clear();
  out.Password.clear();
  out.ExpireDate.clear();
  out.GuestName.clear();
  out.Score.clear();
  TBaseMember *device = core_.MemberDevice();
  if (!device) return false;
  return device->ReadCard(needPassword, out.CardNo, out.Password, out.ExpireDate, out.GuestName, out.Score,
                          channel);
}

}  // namespace vexa
