#include "police/PoliceMessageHandlerUnit.h"

#include <cstdint>

#include "core/ServiceCore.h"
#include "core/Text.h"
#include "protocol/XmlText.h"

namespace vexa {

namespace {

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::optional<std::string> GuestToXml(const TGuest &g) {
  const auto gender = ParseInt32(g.GenderID);
  if (!gender) return std::nullopt;
  std::string out = "<Guest>";
  AppendXmlElement(out, "RoomNo", g.RoomNo);
  AppendXmlElement(out, "EnterTime", g.EnterTime);
  out += "<IdCardTypeID>11</IdCardTypeID>";
  AppendXmlElement(out, "IdCardNo", g.IdCardNo);
  AppendXmlElement(out, "Name", g.Name);
  AppendXmlElement(out, "Nationality", g.Nationality);
  AppendXmlElement(out, "GenderID", g.GenderID);
  AppendXmlElement(out, "SalutationID", std::to_string(static_cast<int64_t>(*gender) + 1));
  AppendXmlElement(out, "CountryCode", g.CountryCode);
  AppendXmlElement(out, "ProvinceCode", g.ProvinceCode);
  AppendXmlElement(out, "Address", g.Address);
  AppendXmlElement(out, "Birthday", g.Birthday);
  out += "</Guest>";
  return out;
}

std::string MaskIdCardNo(std::string_view id) {
  // Counted in characters, so a multi-byte character is masked or kept whole.
  size_t chars = 0;
  for (char c : id) chars += !IsUtf8Continuation(c);
  std::string out;
  size_t index = 0;
  for (size_t i = 0; i < id.size(); ++i) {
    if (IsUtf8Continuation(id[i])) {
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

void TPoliceMessageHandler::HandleMessage(TConnection &thread, const std::string &request) {
  core_.Log().WriteLog("收到消息: \r\n" + request);
  // The request is not parsed: any text, XML or not, gets the current guest.
  std::shared_ptr<const TGuest> guest;
  if (TBasePolice *device = core_.PoliceDevice()) guest = device->GetGuest();
  SendGuest(thread, guest.get());
}

void TPoliceMessageHandler::SendGuest(TConnection &thread, const TGuest *guest) {
  std::string response = "<PoliceResponse></PoliceResponse>";
  std::string logged = response;
  if (guest) {
    const auto xml = GuestToXml(*guest);
    if (!xml) return;  // GenderID not an integer: no response
    response = "<PoliceResponse>" + *xml + "</PoliceResponse>";
    // The log is kept for good: it gets the identity number masked, the
    // hotel system the response unchanged.
    TGuest masked = *guest;
    masked.IdCardNo = MaskIdCardNo(guest->IdCardNo);
    logged = "<PoliceResponse>" + GuestToXml(masked).value_or("") + "</PoliceResponse>";
  }
  core_.Log().WriteLog("返回结果: \r\n" + logged);
  SendResponse(thread, response);
}

}  // namespace vexa
