// Log lines of the driver: into pcscd's own log when loaded by pcscd, else
// standard error.
#pragma once

namespace vexa_pcsc {

enum class LogLevel { kDebug = 0, kInfo = 1, kError = 2 };
void log_line(LogLevel level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Where lines go instead, for a program that loads the driver's parts itself
// (tests); null restores pcscd's log or standard error.
using LogSink = void (*)(LogLevel level, const char *text);
void set_log_sink(LogSink sink);

}  // namespace vexa_pcsc
