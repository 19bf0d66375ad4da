#include "pcsc/driver_log.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>

namespace vexa_pcsc {
namespace {
LogSink g_sink = nullptr;
}  // namespace

void set_log_sink(LogSink sink) {
  g_sink = sink;
}

void log_line(LogLevel level, const char *format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (g_sink) {
    g_sink(level, text);
    return;
  }
  // pcscd exports its logger; looked up at run time so the driver also
  // loads in a program that is not pcscd.
  using LogMsg = void (*)(int, const char *, ...);
  static const auto log_msg = reinterpret_cast<LogMsg>(dlsym(RTLD_DEFAULT, "log_msg"));
  if (log_msg)
    log_msg(static_cast<int>(level), "vexa: %s", text);
  else
    std::fprintf(stderr, "vexa: %s\n", text);
}

}  // namespace vexa_pcsc
