// The service's clock for tests: stays where it is set.
#pragma once
#include "core/Clock.h"

namespace vexa_test {

class FixedClock final : public vexa::Clock {
 public:
  explicit FixedClock(vexa::LocalTime t) : now_(t) {}
  vexa::LocalTime now() override { return now_; }
  void set(vexa::LocalTime t) { now_ = t; }

 private:
  vexa::LocalTime now_;
};

}  // namespace vexa_test
