// The windowed face of VexaMember, declared here so that the program's entry
// (app/main.cpp) reaches it without knowing anything of the windows; the
// windows (gui/WindowedApp.cpp) define it.
#pragma once
#include <filesystem>

#include "root/MemberService.h"

namespace vexa {

// Runs the program with windows until the main window closes or SIGTERM/SIGINT
// arrive; returns the exit status. Without a display it says so (suggesting
// --headless) and returns 1 at once. A refused start is shown in a message
// box. With a `portFile`, the port listened on is written there once
// listening (a port file that cannot be written ends the program with 1, as
// without windows).
//
// For measurement only: with VEXAMEMBER_QUIT_AFTER_SHOWN=1 in the environment
// the program prints "shown rss_kb=N" once the main window is on screen and
// ends as on SIGTERM (bench/bench_member_window).
int runWindowed(const MemberStart &start, const std::filesystem::path &portFile, int argc, char **argv);

}  // namespace vexa
