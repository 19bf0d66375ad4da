// Preloaded into vexsim: its first wait is preceded by a SIGTERM to itself, so
// the signal lands after the loop looked for one and before the wait begins
// -- the moment a stop request must not be lost, too brief to hit from outside.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>

namespace {
bool raised = false;

void raise_once() {
  if (raised) return;
  raised = true;
  raise(SIGTERM);
}
}  // namespace

extern "C" int poll(pollfd *fds, nfds_t n, int timeout) {
  raise_once();
  using Poll = int (*)(pollfd *, nfds_t, int);
  return reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"))(fds, n, timeout);
}

extern "C" int ppoll(pollfd *fds, nfds_t n, const timespec *timeout, const sigset_t *mask) {
  raise_once();
  using Ppoll = int (*)(pollfd *, nfds_t, const timespec *, const sigset_t *);
  return reinterpret_cast<Ppoll>(dlsym(RTLD_NEXT, "ppoll"))(fds, n, timeout, mask);
}
