// The serial rates the reader speaks and their termios speeds, for the
// library's ports and the simulator's terminal alike.
#pragma once
#include <termios.h>

#include <cstdint>

namespace vexdrv {

struct SerialSpeed {
  uint32_t rate;
  speed_t speed;
};

inline constexpr SerialSpeed kSerialSpeeds[] = {
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

// The speed of `rate`, or `otherwise` for a rate the reader does not speak.
constexpr speed_t speed_of_rate(uint32_t rate, speed_t otherwise) {
  for (const SerialSpeed &s : kSerialSpeeds)
    if (s.rate == rate) return s.speed;
  return otherwise;
}

// The rate of a termios speed; 0 for one the reader does not speak.
constexpr uint32_t rate_of_speed(speed_t speed) {
  for (const SerialSpeed &s : kSerialSpeeds)
    if (s.speed == speed) return s.rate;
  return 0;
}

}  // namespace vexdrv
