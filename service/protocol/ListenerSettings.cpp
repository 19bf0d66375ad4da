/*
 * Copies the listener's values out of the system settings into a struct of its own; the port comes
 * from the caller, and no value is checked here.
 */
#include "protocol/ListenerSettings.h"

namespace vexa {

ListenerSettings listenerSettings(const SysOption::Values &v, int port) {
  ListenerSettings s;
  s.listenAddress = v.listenAddress;
  s.port = port;
  s.allowedClients = v.allowedClients;
  s.maxConnections = v.maxConnections;
  s.maxOpenConnections = v.maxOpenConnections;
  s.maxConnectionsPerClient = v.maxConnectionsPerClient;
  s.maxRequestsPerClient = v.maxRequestsPerClient;
  s.readTimeoutSeconds = v.readTimeoutSeconds;
  s.writeTimeoutSeconds = v.writeTimeoutSeconds;
  return s;
}

}  // namespace vexa
