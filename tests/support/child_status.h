// Whether a child this test started still runs; once it has ended it is
// reaped and its status kept (the exit status, or 128 + the signal).
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

namespace vexa_test {

inline bool ChildRunning(pid_t pid, int &status) {
  if (pid <= 0 || status >= 0) return false;
  int st = 0;
  if (::waitpid(pid, &st, WNOHANG) != pid) return true;
  status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return false;
}

}  // namespace vexa_test
