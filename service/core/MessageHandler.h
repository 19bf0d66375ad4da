// One request per connection: the listener creates the handler of the
// interface mode, hands it the decoded request text and the connection, and
// destroys it afterwards. A handler answers through sendResponse, or sends
// nothing when the request cannot be performed at all.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vexa {

// The connection a handler answers on: the client that sent the request.
class Connection {
 public:
  virtual ~Connection() = default;
  // Writes all bytes in one piece; failures are the connection's business.
  virtual void write(std::span<const uint8_t> bytes) = 0;
  // The peer's address as text, for log lines.
  virtual std::string peerAddress() const = 0;
  // True once the client has closed or reset its end: nobody waits for the
  // answer any more.
  virtual bool clientGone() const { return false; }
};

class MessageHandler {
 public:
  virtual ~MessageHandler() = default;
  // `request` is valid UTF-8 (possibly empty).
  virtual void handleMessage(Connection &client, const std::string &request) = 0;
};

// The response frame: the UTF-8 text followed by one 0x00 byte, one write.
void sendResponse(Connection &client, std::string_view responseUtf8);

}  // namespace vexa
