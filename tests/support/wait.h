// Waiting for something a test can observe, instead of sleeping and hoping.
#pragma once
#include <chrono>
#include <thread>

namespace vexa_test {

// Polls `done` until it holds (true) or timeoutMs passes (false). The limit
// only ends a test whose awaited state never comes; it is no timing claim.
template <class Predicate>
bool WaitUntil(Predicate done, int timeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace vexa_test
