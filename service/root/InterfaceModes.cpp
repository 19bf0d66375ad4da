/*
 * Ties each interface mode to its port setting, its texts and a factory for its request handler.
 * The factories ask the core for its parts at the moment of the call, so a handler works with the
 * device installed when its request came in.
 */
#include "root/InterfaceModes.h"

#include "doorlock/DoorlockMessageHandler.h"
#include "member/MemberMessageHandler.h"
#include "police/PoliceMessageHandler.h"
#include "root/ServiceCore.h"

namespace vexa {

namespace {

std::unique_ptr<MessageHandler> newMemberHandler(ServiceCore &core) {
  return std::make_unique<MemberMessageHandler>(core.log(), core.memberDevice());
}

std::unique_ptr<MessageHandler> newDoorlockHandler(ServiceCore &core) {
  return std::make_unique<DoorlockMessageHandler>(core.doorlockParts());
}

std::unique_ptr<MessageHandler> newPoliceHandler(ServiceCore &core) {
  return std::make_unique<PoliceMessageHandler>(core.log(), core.policeDevice());
}

const InterfaceModeRow kModes[] = {
    {InterfaceMode::Doorlock, &SysOption::Values::doorlockPortNo, "KorvelQuessa门锁接口",
     "门锁接口监听服务器已经启动...", newDoorlockHandler},
    {InterfaceMode::Police, &SysOption::Values::policePortNo, "KorvelQuessa公安接口",
     "公安接口监听服务器已经启动...", newPoliceHandler},
    {InterfaceMode::Member, &SysOption::Values::memberPortNo, "KorvelQuessa会员卡接口",
     "会员卡接口监听服务器已经启动...", newMemberHandler},
};

}  // namespace

const InterfaceModeRow &interfaceModeRow(InterfaceMode mode) {
  for (const InterfaceModeRow &row : kModes)
    if (row.mode == mode) return row;
  // Index 2 is the member row and has to follow that row if the table is reordered; the lookup
  // above goes by the mode field and does not depend on the order.
  return kModes[2];  // the enumeration has no other value
}

}  // namespace vexa
