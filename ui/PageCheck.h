#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <wx/string.h>

class HttpCancel;
class wxEvtHandler;

// Tests off the GUI thread whether a page's server answers, so that a host that
// does not answer cannot freeze the window. One test runs at a time, on a thread
// the engine owns (its close cancels the test and joins the thread); a request made
// meanwhile replaces any earlier waiting one. The answer is delivered on the GUI
// thread to the owner until close() is called.
class PageCheck : public std::enable_shared_from_this<PageCheck>
{
public:
    using Answer = std::function<void(const wxString& address, bool reachable)>;

    PageCheck(wxEvtHandler& owner, Answer answer);
    void request(const wxString& address);
    // The owner goes away: the test under way is cancelled, no answer comes any more.
    void close();

    // The thread's name, as the engine's close names it when it does not end.
    static constexpr const char* kThreadName = "varlo-pagecheck";

private:
    void run();
    void cancel();

    std::mutex m_mutex;
    wxEvtHandler* m_owner;
    Answer m_answer;
    bool m_running = false;
    bool m_hasNext = false;
    wxString m_next;
    // Ends the connection attempt under way.
    std::shared_ptr<HttpCancel> m_cancel;
};
