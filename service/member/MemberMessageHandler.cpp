/*
 * Turns one request text into one device call and one XML answer. handleMessage logs and parses
 * the request, then picks answerWrite or answerRead by the root's type; these check the children,
 * call the device through writeMemberCard or readMemberCard, log the outcome and send it. A
 * request that fails a check ends in refuse and gets only a log line, whereas a device failure or
 * a missing device is answered with code 500.
 */
#include "member/MemberMessageHandler.h"

#include "log/LogText.h"
#include "protocol/RequestXml.h"
#include "protocol/XmlText.h"

namespace vexa {

std::string responseToXml(const MemberResponse &r) {
  std::string out = "<DoorResponse>";
  appendXmlElement(out, "RequestID", r.requestId);
  appendXmlElement(out, "ResultCode", r.resultCode);
  appendXmlElement(out, "ResultMessage", r.resultMessage);
  appendXmlElement(out, "CardNo", r.cardNo);
  appendXmlElement(out, "ExpireDate", r.expireDate);
  appendXmlElement(out, "GuestName", r.guestName);
  appendXmlElement(out, "Score", r.score);
  appendXmlElement(out, "Password", r.password);
  out += "</DoorResponse>";
  return out;
}

void MemberMessageHandler::handleMessage(Connection &client, const std::string &request) {
  // The request as received, its lines kept; no control character goes raw.
  log_.writeLog("收到消息: \r\n" + escapeForLog(request, true));
  RequestXml root;
  if (!root.load(request)) return refuse(root.error());
  const auto type = root.type();
  if (!type) return refuse("根元素没有type属性");
  if (*type == "WriteMemberCard") return answerWrite(root, client);
  if (*type == "ReadMemberCard") return answerRead(root, client);
  refuse("未知的请求类型:" + logValue(*type));
}

// A request that cannot be performed gets no response; the log says why.
void MemberMessageHandler::refuse(const std::string &why) {
  log_.writeLog("请求无法执行,不予应答:" + why);
}

void MemberMessageHandler::answerWrite(const RequestXml &root, Connection &client) {
  if (root.childCount() < 5)
    return refuse("WriteMemberCard需要5个子节点,收到" + std::to_string(root.childCount()) + "个");
  MemberResponse response;
  // Relies on the count check above: without it, child 1 could be an empty optional here.
  response.cardNo = *root.childText(1);
  const bool ok = writeMemberCard(root, client);
  response.resultCode = ok ? "200" : "500";
  response.resultMessage = ok ? "写卡成功" : "写卡失败";
  log_.writeLog(response.resultMessage + ",卡号为:" + logValue(response.cardNo));
  sendResponse(client, responseToXml(response));
}

void MemberMessageHandler::answerRead(const RequestXml &root, Connection &client) {
  // The text is fetched before the integer so that the log can tell a missing child from one that
  // is not a number.
  const auto flagText = root.childText(1);
  if (!flagText) return refuse("ReadMemberCard需要2个子节点,收到" + std::to_string(root.childCount()) + "个");
  const auto flag = root.childInt(1);
  if (!flag) return refuse("ReadMemberCard的密码标志不是整数:" + logValue(*flagText));
  const int32_t channel = root.childInt(2).value_or(-1);
  MemberResponse response;
  // Only flag 1 asks for the PIN; 0 or 2 reads without it. The card fields are copied only on
  // success, so a failed read answers with empty card data.
  if (const auto card = readMemberCard(*flag == 1, channel, client)) {
    response.cardNo = card->cardNo;
    response.password = card->password;
    response.expireDate = card->expireDate;
    response.guestName = card->guestName;
    response.score = card->score;
    response.resultCode = "200";
    response.resultMessage = "读卡成功";
    log_.writeLog("读卡成功，卡号为：" + logValue(response.cardNo));
  } else {
    response.resultCode = "500";
    response.resultMessage = "读卡失败";
    log_.writeLog("读卡失败");
  }
  sendResponse(client, responseToXml(response));
}

// Child 1 is the card number and children 2 to 4 the texts; a missing one becomes an empty string.
// A null device gives false, which answerWrite reports as 500.
bool MemberMessageHandler::writeMemberCard(const RequestXml &root, const Connection &client) {
  BaseMember *device = device_;
  const std::string cardNo = root.childText(1).value_or("");
  const std::string text1 = root.childText(2).value_or("");
  const std::string text2 = root.childText(3).value_or("");
  const std::string text3 = root.childText(4).value_or("");
  (void)root.childText(0);  // read and not used
  // Channel: -1 without a child at position 5; with one, the integer of
  // position 2, where "ReadMemberCard" keeps its channel.
  const int32_t channel = root.childCount() > 5 ? root.childInt(2).value_or(-1) : -1;
  if (!device) return false;
  // Lets the device stop between steps once the client has gone. The lambda holds client by
  // reference, so it must not be kept beyond this call.
  return device->writeCard(cardNo, text1, text2, text3, channel, [&client] { return !client.clientGone(); });
}

std::optional<MemberCard> MemberMessageHandler::readMemberCard(bool needPassword, int32_t channel,
                                                               const Connection &client) {
  BaseMember *device = device_;
  if (!device) return std::nullopt;
  return device->readCard(needPassword, channel, [&client] { return !client.clientGone(); });
}

}  // namespace vexa
