// What the listener needs to know from the settings, read once before it
// starts: where to listen, whom to let in, and its limits.
#pragma once
#include <string>

#include "app/SysOption.h"

namespace vexa {

struct ListenerSettings {
  std::string listenAddress = "0.0.0.0";
  int port = 0;
  std::string allowedClients;          // empty: everyone
  int maxConnections = 64;             // requests handled at once
  int maxOpenConnections = 8192;       // open connections
  int maxConnectionsPerClient = 4096;  // open connections of one address
  int maxRequestsPerClient = 4;        // requests of one address handled or waiting their turn
  int readTimeoutSeconds = 60;         // 0: no limit
  int writeTimeoutSeconds = 30;        // 0: no limit
};

// The listener's part of the system settings, on `port`.
ListenerSettings listenerSettings(const SysOption::Values &v, int port);

}  // namespace vexa
