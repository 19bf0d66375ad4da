// Descriptor helpers shared by the hidraw and termios backends.
#pragma once

namespace vexdrv {

// Moves fd to a number >= 3 with close-on-exec, so a daemon with closed
// standard streams never hands out 0 or 1 (which callers read as "no reader").
// Returns the new descriptor, or -1 (fd closed) on failure.
int move_above_stdio(int fd);

}  // namespace vexdrv
