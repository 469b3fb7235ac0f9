#include "app/Update.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include <wx/mstream.h>
#include <wx/uri.h>

#include "diag/HttpGet.h"
#include "net/HttpCancel.h"
#include "download/DownloadEvents.h"
#include "net/LimitedReply.h"
#include "storage/OwnedThreads.h"
#include "storage/Version.h"

namespace {

std::mutex s_runningMutex;
std::condition_variable s_runningChanged;
int s_running = 0;
// The checks under way, for a quit to cancel (guarded by s_runningMutex).
std::set<HttpCancel*> s_checks;

bool parseVersionNumber(const wxString& text, unsigned long& number)
{
    return !text.empty() && text.find_first_not_of("0123456789") == wxString::npos && text.ToULong(&number) &&
           number <= 0xFFFFFFFFul;
}

}  // namespace

void Update::VersionIniListener::parameter(const wxString& key, const wxString& value)
{
    if (key == "update")
        m_update = value == "true";
    else if (key == "version")
        m_version = value;
    else if (key == "commentaire")
        m_comment = value;
    else if (key == "url")
        m_downloadUrl = value;
}

bool Update::start(const wxString& currentVersion, const wxString& checkUrl)
{
    auto check = std::make_shared<Update>(currentVersion.Clone(), checkUrl.Clone());
    const std::weak_ptr<Update> stopped = check;
    return OwnedThreads::start(
        kThreadName, [check] { check->run(); },
        [stopped] {
            if (std::shared_ptr<Update> running = stopped.lock())
                running->cancel();
        });
}

Update::Update(wxString currentVersion, wxString checkUrl)
    : m_currentVersion(std::move(currentVersion)), m_checkUrl(std::move(checkUrl))
{
    std::lock_guard<std::mutex> lock(s_runningMutex);
    ++s_running;
    s_checks.insert(&m_cancel);
}

Update::~Update()
{
    std::lock_guard<std::mutex> lock(s_runningMutex);
    s_checks.erase(&m_cancel);
    --s_running;
    s_runningChanged.notify_all();
}

bool Update::waitForChecks(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(s_runningMutex);
    return s_runningChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return s_running == 0; });
}

void Update::cancelChecks()
{
    std::lock_guard<std::mutex> lock(s_runningMutex);
    for (HttpCancel* check : s_checks)
        check->cancel();
}

void Update::postMessage(int type, const wxString& a, const wxString& b, const wxString& c) const
{
    queueDownloadEvent(new UpdateEvent(type, new Record{a, b, c}));
}

wxDEFINE_EVENT(EVENT_NEW_VERSION, UpdateEvent);
wxDEFINE_EVENT(EVENT_NO_NEW_VERSION, UpdateEvent);

UpdateEvent::UpdateEvent(const UpdateEvent& other)
    : wxEvent(other), m_record(other.m_record ? new Update::Record(*other.m_record) : nullptr)
{}

Update::Record* UpdateEvent::takeRecord()
{
    Update::Record* record = m_record;
    m_record = nullptr;
    return record;
}

void Update::run()
{
    LimitedReply answer;
    if (!httpGet(answer, wxURI(m_checkUrl), true, nullptr, nullptr, &m_cancel))
        return;  // logged (and reported) by httpGet; the user hears nothing

    // One byte, one character: the answer is ASCII.
    const std::string bytes = answer.str();
    const wxString text(bytes.data(), wxConvISO8859_1, bytes.size());
    const wxScopedCharBuffer utf8 = text.utf8_str();
    wxMemoryInputStream in(utf8.data(), utf8.length());
    VersionIniListener listener;
    IniReader(in).read(&listener);

    unsigned long number = 0;
    if (listener.m_update && parseVersionNumber(listener.m_version, number))
        postMessage(EVENT_NEW_VERSION, versionString(static_cast<unsigned>(number)), listener.m_downloadUrl,
                    listener.m_comment);
    else
        postMessage(EVENT_NO_NEW_VERSION, wxString(), wxString(), wxString());
}
