// vexsim: the virtual Vexa reader (front ends being wired up).
#include <cstdio>

int main() {
  std::puts("vexsim: front ends not wired yet");
  return 1;
}
