#pragma once

#include <memory>

// Keeps the machine from suspending while downloads run: logind's Inhibit for
// "sleep" over the system bus (org.freedesktop.login1), whose answer is a file
// descriptor that holds the inhibition until it is closed. Asynchronous: the
// call is answered through the GLib main context of the thread that makes it
// (the toolkit's loop on the GUI thread), so the GUI thread never waits for the bus.
// Without a bus or a logind nothing is held, and the downloads go on all the same.
class SleepInhibitor
{
public:
    SleepInhibitor();
    // Releases what is held.
    ~SleepInhibitor();
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // true: asks for the inhibition (once); false: releases it at once (an answer
    // still on its way is released when it arrives).
    void setHeld(bool held);
    // An inhibition is held now (its descriptor is open).
    bool holding() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
