#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <wx/string.h>

class wxEvtHandler;

// Tests off the GUI thread whether a page's server answers, so that a host that
// does not answer cannot freeze the window. One test runs at a time; a request
// made meanwhile replaces any earlier waiting one. The answer is delivered on the
// GUI thread to the owner until detach() is called.
class PageCheck : public std::enable_shared_from_this<PageCheck>
{
public:
    using Answer = std::function<void(const wxString& address, bool reachable)>;

    PageCheck(wxEvtHandler& owner, Answer answer);
    void request(const wxString& address);
    // The owner goes away: answers still coming are dropped.
    void detach();

private:
    void run();

    std::mutex m_mutex;
    wxEvtHandler* m_owner;
    Answer m_answer;
    bool m_running = false;
    bool m_hasNext = false;
    wxString m_next;
};
