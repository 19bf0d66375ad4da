// The interface modes as one table: each row is everything that differs
// between the modes (the port setting, the main window's title, the listener's
// start line, the request handler). Whatever depends on the mode reads its row;
// nothing else switches on the mode. A new mode is a new row here and a handler
// that knows only the parts it is given.
//
//   {InterfaceMode::Member, &SysOption::Values::memberPortNo, "KorvelQuessa会员卡接口",
//    "会员卡接口监听服务器已经启动...", [](ServiceCore &c) -> std::unique_ptr<MessageHandler> {
//      return std::make_unique<MemberMessageHandler>(c.log(), c.memberDevice()); }},
#pragma once
#include <memory>

#include "app/SysOption.h"
#include "core/InterfaceMode.h"
#include "core/MessageHandler.h"

namespace vexa {

class ServiceCore;

struct InterfaceModeRow {
  InterfaceMode mode;
  int SysOption::Values::*portSetting;
  const char *windowTitle;
  const char *startLine;
  // Builds the handler of one request from the parts of the core it uses.
  std::unique_ptr<MessageHandler> (*newHandler)(ServiceCore &core);
};

const InterfaceModeRow &interfaceModeRow(InterfaceMode mode);

}  // namespace vexa
