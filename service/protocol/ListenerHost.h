// What the listener needs from the service around it: its settings, the log,
// the port of the interface mode and a handler for each request. The service
// core provides it; the listener knows nothing else of the service.
#pragma once
#include <memory>

#include "app/SysOption.h"
#include "core/MessageHandler.h"
#include "log/LogFile.h"

namespace vexa {

class ListenerHost {
 public:
  virtual ~ListenerHost() = default;
  virtual SysOption &sysOption() = 0;
  virtual LogFile &log() = 0;
  // The port of the interface mode, from the settings.
  virtual int listenPort() const = 0;
  // The handler of one request; null ends the connection unanswered.
  virtual std::unique_ptr<MessageHandler> createHandler() = 0;
};

}  // namespace vexa
