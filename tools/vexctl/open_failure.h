// Why the reader could not be opened, and what the person at the desk can do
// about it.
#pragma once
#include <cstdint>
#include <string>

#include "session.h"

namespace vexctl {

struct OpenFailureReason {
  std::string name;      // no-reader, permission, busy, not-serial, io, timeout
  std::string message;   // what happened
  std::string advice;    // what to do
  int error_number = 0;  // the system's errno, 0 when unknown
};

OpenFailureReason describe_open_failure(const PortChoice &port, int32_t result);

}  // namespace vexctl
