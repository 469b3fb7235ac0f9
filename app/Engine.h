#pragma once

#include <wx/string.h>

// The engine's long-lived parts: the preferences, the proxy, the preparation
// tracker and the report thread. The program opens them at start-up and closes
// them once, in order, at the end; Singleton<Preferences>::inst() and its
// siblings stay the names by which the rest of the program reaches them, and
// refuse to create anything once the engine is closed.
class Engine
{
public:
    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Reads the preferences and sets up the proxy.
    void open();
    // Starts the preparation tracker's thread.
    void startPreparation();

    // Stops the preparation tracker, ends the report thread within what is left
    // of the deadline (reports not sent yet are only logged, the one being sent
    // is cancelled shortly before the deadline), then deletes the proxy and the
    // preferences, which saves them. Should the report thread not end all the
    // same, the preferences are saved but kept alive with the proxy, since that
    // thread still reads them. True when everything ended in time.
    bool close(int timeoutMs);
    bool isClosed() const { return m_closed; }

    // Lets a new engine be opened after this one closed (tests).
    static void reopen();

private:
    bool m_closed = false;
};
