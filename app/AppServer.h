#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <wx/event.h>
#include <wx/string.h>

// The single-instance channel between a second launch and the running instance.
//
// A Unix stream socket at instanceServiceName() (mode 0600), on which only a peer
// of the same user is served (SO_PEERCRED). Each message, in both directions of
// the client's part, is a frame:
//
//     4 bytes   N, the length of the text, big-endian, at most kMaxHandOverText
//     N bytes   the text, UTF-8 without NUL
//
// The client's first frame is the topic (IPC_TOPIC); each following frame is one
// command: empty (bring the window to the front), "varlo:..." (a store link) or the
// path of an order file. The server answers each command with the one byte
// kHandOverAck once the GUI thread has taken it, and reads the next frame only
// then. A peer that announces a longer text, sends text that is not UTF-8 (or holds
// a NUL), names another topic, or takes longer than kHandOverFrameMs for a frame is
// dropped. Many peers are served side by side, each with at most one command in
// the GUI thread's queue, so that none waits behind another's next command; past a
// bound, new peers wait connected in the socket's backlog until a served one ends,
// and are never refused. A client whose command is not answered (the connection
// closed) sends it again on a new connection: a command may arrive twice, never
// not at all.
const size_t kMaxHandOverText = 64 * 1024;
const unsigned char kHandOverAck = 0x06;
const int kHandOverFrameMs = 5000;

// Cuts the bytes a peer sends into the texts of its frames, whatever pieces they
// come in; holds at most one frame's bytes beside the texts not yet taken.
class HandOverReader
{
public:
    // False once the peer broke the rules: nothing more is read from it.
    bool feed(const char* data, size_t size);
    // The oldest complete text not yet taken.
    bool next(std::string& text);
    bool broken() const { return m_broken; }
    // True while a frame has begun and is not complete.
    bool inFrame() const { return !m_partial.empty(); }

    // The frame carrying the text (callers make sure it fits).
    static std::string frame(const std::string& text);
    // Strict UTF-8 (no overlong form, no surrogate, nothing past U+10FFFF), no NUL.
    static bool validText(const std::string& text);

private:
    std::string m_partial;
    std::deque<std::string> m_ready;
    bool m_broken = false;
};

// The event carrying one command to the application object: the text in GetString,
// and a std::function<void()> payload to call once the command is taken (it
// answers the second launch).
wxDECLARE_EVENT(EVENT_HAND_OVER, wxThreadEvent);

// The running instance's end: accepts and reads on a thread of its own, and
// queues each command for the handler as an EVENT_HAND_OVER event. The GUI
// thread is never held by a peer.
class AppServer
{
public:
    explicit AppServer(wxEvtHandler& handler);
    ~AppServer();  // calls Disconnect
    AppServer(const AppServer&) = delete;
    AppServer& operator=(const AppServer&) = delete;

    // Listens at the socket path (a stale socket file there is replaced; anything
    // else at the path makes it fail) and starts the thread. False on failure.
    bool Create(const wxString& service);
    // Closes every connection and the socket, removes the socket file and ends the
    // thread (well within a second).
    void Disconnect();

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};
