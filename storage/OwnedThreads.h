#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Every thread the engine starts beside the download workers (which the list
// owns): the update check, the report queue, proxy lookups, the child reaper, page
// checks. Each is named and comes with a way to ask it to end; the engine's close
// asks them all, then joins them within its deadline. Nothing is detached: a thread
// still running at the deadline stays here, and the close names it.
class OwnedThreads
{
public:
    using Run = std::function<void()>;
    // Asks the thread to end soon; called from the closing thread, must not block.
    using Stop = std::function<void()>;

    // Starts run on a new thread of that name (the system shows 15 bytes of it).
    // False once the close has begun: run does not start, nothing is left to join.
    static bool start(const std::string& name, Run run, Stop stop = nullptr);

    // Refuses new threads, asks every running one to end, and joins each that ends
    // before the deadline. The names of those still running (they are left to the
    // process's end), empty when all ended.
    static std::vector<std::string> close(std::chrono::steady_clock::time_point deadline);

    // Threads started and not yet ended.
    static size_t running();

    // Lets threads start again after a close (tests run one engine after another).
    static void reopen();
};
