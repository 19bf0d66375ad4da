// VexaMember with its main window: the start-up of the windowed program.
#pragma once
#include <filesystem>

namespace vexa::gui {

// Runs the program with windows on `dataDir` until the main window closes or
// SIGTERM/SIGINT arrive; returns the exit status. Without a display it says so
// (suggesting --headless) and returns 1 at once. With a `portFile`, the port
// listened on is written there once listening (a port file that cannot be
// written ends the program with 1, as without windows).
//
// For measurement only: with VEXAMEMBER_QUIT_AFTER_SHOWN=1 in the environment
// the program prints "shown rss_kb=N" once the main window is on screen and
// ends as on SIGTERM (bench/bench_member_window).
int runWindowed(const std::filesystem::path &dataDir, const std::filesystem::path &portFile, int argc,
                char **argv);

}  // namespace vexa::gui
