// The request frame: every byte before the first 0x00, at most 16384 of them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vexa {

class RequestFramer {
 public:
  static constexpr size_t kMaxRequest = 16384;
  enum class State { NeedMore, Complete, TooLong };

  // Feeds received bytes; bytes after the first 0x00 are never taken.
  State feed(std::span<const uint8_t> bytes);
  State state() const { return state_; }
  // The request bytes (without the 0x00) once Complete.
  const std::string &request() const { return buffer_; }
  // Request bytes received so far, those past the limit included.
  size_t received() const { return received_; }

 private:
  std::string buffer_;
  size_t received_ = 0;
  State state_ = State::NeedMore;
};

// The request text of a complete frame: the bytes if they are UTF-8, else "".
std::string decodeRequestText(const std::string &bytes);

}  // namespace vexa
