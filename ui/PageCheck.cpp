#include "ui/PageCheck.h"

#include <thread>

#include <wx/event.h>
#include <wx/uri.h>

#include "net/Address.h"
#include "net/http.h"

PageCheck::PageCheck(wxEvtHandler& owner, Answer answer) : m_owner(&owner), m_answer(std::move(answer)) {}

void PageCheck::request(const wxString& address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_next = address;
    m_hasNext = true;
    if (m_running)
        return;
    m_running = true;
    // Detached: a connection attempt to a silent host may outlast the window,
    // and the program must not wait for it when it quits.
    std::thread([self = shared_from_this()] { self->run(); }).detach();
}

void PageCheck::detach()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_owner = nullptr;
}

void PageCheck::run()
{
    for (;;)
    {
        wxString address;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_hasNext || !m_owner)
            {
                m_running = false;
                return;
            }
            address = m_next.Clone();
            m_hasNext = false;
        }
        // Only web pages: the view never gets another scheme (ftp:, file:...) or
        // an address that wxURI would not read whole.
        const wxURI uri(address);
        const bool web = uri.GetScheme().IsSameAs("http", false) || uri.GetScheme().IsSameAs("https", false);
        const bool reachable =
            web && checkAuthority(address.utf8_string()) == AddressCheck::Ok && testConnection(uri);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_owner)
        {
            Answer answer = m_answer;
            m_owner->CallAfter([answer, address, reachable] { answer(address, reachable); });
        }
    }
}
