#include "protocol/RequestFramer.h"

#include <algorithm>
#include <vector>

#include "core/MessageHandler.h"
#include "protocol/XmlText.h"

namespace vexa {

RequestFramer::State RequestFramer::feed(std::span<const uint8_t> bytes) {
  if (state_ != State::NeedMore) return state_;
  const auto nul = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  const size_t take = static_cast<size_t>(nul - bytes.begin());
  received_ += take;
  if (received_ > kMaxRequest) {
    state_ = State::TooLong;
    return state_;
  }
  buffer_.append(reinterpret_cast<const char *>(bytes.data()), take);
  if (nul != bytes.end()) state_ = State::Complete;
  return state_;
}

std::string decodeRequestText(const std::string &bytes) {
  return isValidUtf8(bytes) ? bytes : std::string();
}

void sendResponse(Connection &client, std::string_view responseUtf8) {
  std::vector<uint8_t> frame(responseUtf8.begin(), responseUtf8.end());
  frame.push_back(0x00);
  client.write(frame);
}

}  // namespace vexa
