#include "police/PoliceMessageHandler.h"

#include <cstdint>

#include "core/Text.h"
#include "log/LogText.h"
#include "protocol/XmlText.h"

namespace vexa {

namespace {

bool isUtf8Continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::optional<std::string> guestToXml(const Guest &g) {
  const auto gender = parseInt32(g.genderId);
  if (!gender) return std::nullopt;
  std::string out = "<Guest>";
  appendXmlElement(out, "RoomNo", g.roomNo);
  appendXmlElement(out, "EnterTime", g.enterTime);
  out += "<IdCardTypeID>11</IdCardTypeID>";
  appendXmlElement(out, "IdCardNo", g.idCardNo);
  appendXmlElement(out, "Name", g.name);
  appendXmlElement(out, "Nationality", g.nationality);
  appendXmlElement(out, "GenderID", g.genderId);
  appendXmlElement(out, "SalutationID", std::to_string(static_cast<int64_t>(*gender) + 1));
  appendXmlElement(out, "CountryCode", g.countryCode);
  appendXmlElement(out, "ProvinceCode", g.provinceCode);
  appendXmlElement(out, "Address", g.address);
  appendXmlElement(out, "Birthday", g.birthday);
  out += "</Guest>";
  return out;
}

std::string maskIdCardNo(std::string_view id) {
  // Counted in characters, so a multi-byte character is masked or kept whole.
  size_t chars = 0;
  for (char c : id) chars += !isUtf8Continuation(c);
  std::string out;
  size_t index = 0;
  for (size_t i = 0; i < id.size(); ++i) {
    if (isUtf8Continuation(id[i])) {
      if (index > 0 && index - 1 + 4 >= chars) out += id[i];
      continue;
    }
    if (index + 4 >= chars)
      out += id[i];
    else
      out += '*';
    ++index;
  }
  return out;
}

void PoliceMessageHandler::handleMessage(Connection &client, const std::string &request) {
  log_.writeLog("收到消息: \r\n" + escapeForLog(request, true));
  // The request is not parsed: any text, XML or not, gets the current guest.
  std::shared_ptr<const Guest> guest;
  if (device_) guest = device_->getGuest();
  sendGuest(client, guest.get());
}

void PoliceMessageHandler::sendGuest(Connection &client, const Guest *guest) {
  std::string response = "<PoliceResponse></PoliceResponse>";
  std::string logged = response;
  if (guest) {
    const auto xml = guestToXml(*guest);
    if (!xml) return;  // GenderID not an integer: no response
    response = "<PoliceResponse>" + *xml + "</PoliceResponse>";
    // The log is kept for good: it gets the identity number masked, the
    // hotel system the response unchanged.
    Guest masked = *guest;
    masked.idCardNo = maskIdCardNo(guest->idCardNo);
    logged = "<PoliceResponse>" + guestToXml(masked).value_or("") + "</PoliceResponse>";
  }
  log_.writeLog("返回结果: \r\n" + logged);
  sendResponse(client, response);
}

}  // namespace vexa
