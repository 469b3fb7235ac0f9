#pragma once

#include <sys/types.h>

#include <functional>

// Reaps the programs this one starts (xdg-open, a browser, update-mime-database),
// all on one thread that the engine owns and joins at its close: each program's end
// is seen through its process descriptor, so nothing polls while programs run.
// Programs still running at the close live on; the system reaps them once this
// process has ended.
class ChildReaper
{
public:
    // Reaps pid once it ends; ended, when given, then runs on the reaping thread
    // (it may start and watch another program). False once the engine is closing:
    // the program is then left to the system.
    static bool watch(pid_t pid, std::function<void()> ended = nullptr);

    // The programs watched and not yet ended (tests).
    static size_t watched();

    // The name of the reaping thread, as the close logs it when it does not end.
    static constexpr const char* kThreadName = "varlo-reaper";
};
