#include "ui/PageCheck.h"

#include <wx/event.h>
#include <wx/uri.h>

#include "net/Address.h"
#include "net/HttpCancel.h"
#include "net/http.h"
#include "storage/OwnedThreads.h"

PageCheck::PageCheck(wxEvtHandler& owner, Answer answer) : m_owner(&owner), m_answer(std::move(answer)) {}

void PageCheck::request(const wxString& address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_owner)
        return;
    m_next = address;
    m_hasNext = true;
    if (m_running)
        return;
    m_running = true;
    // A connection attempt to a silent host may outlast the window: the engine's
    // close cancels it rather than wait for its time-out.
    std::weak_ptr<PageCheck> stopped = weak_from_this();
    if (!OwnedThreads::start(
            kThreadName, [self = shared_from_this()] { self->run(); },
            [stopped] {
                if (std::shared_ptr<PageCheck> check = stopped.lock())
                    check->cancel();
            }))
    {
        m_running = false;  // the program is closing
        m_hasNext = false;
    }
}

void PageCheck::close()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_owner = nullptr;
    }
    cancel();
}

void PageCheck::cancel()
{
    std::shared_ptr<HttpCancel> current;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hasNext = false;
        current = m_cancel;
    }
    if (current)
        current->cancel();
}

void PageCheck::run()
{
    for (;;)
    {
        wxString address;
        std::shared_ptr<HttpCancel> cancel = std::make_shared<HttpCancel>();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_hasNext || !m_owner)
            {
                m_running = false;
                m_cancel.reset();
                return;
            }
            address = m_next.Clone();
            m_hasNext = false;
            m_cancel = cancel;
        }
        // Only web pages: the view never gets another scheme (ftp:, file:...) or
        // an address that wxURI would not read whole.
        const wxURI uri(address);
        const bool web = uri.GetScheme().IsSameAs("http", false) || uri.GetScheme().IsSameAs("https", false);
        const bool reachable =
            web && checkAuthority(address.utf8_string()) == AddressCheck::Ok && testConnection(uri, cancel.get());
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_owner && !cancel->cancelled())
        {
            Answer answer = m_answer;
            m_owner->CallAfter([answer, address, reachable] { answer(address, reachable); });
        }
    }
}
