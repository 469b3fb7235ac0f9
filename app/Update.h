#pragma once

#include <wx/event.h>
#include <wx/string.h>

#include "net/HttpCancel.h"
#include "storage/IniReader.h"

// The once-per-start question to the store: is there a newer version? A thread
// owned by the engine (its close cancels the check and joins it) that fetches the
// update-check address, reads the INI answer and posts EVENT_NEW_VERSION or
// EVENT_NO_NEW_VERSION to the application object. The store decides: version
// numbers are not compared here. A failed fetch posts nothing.
class Update
{
public:
    // What the events carry as client data; the handler takes it (takeRecord).
    struct Record
    {
        wxString version;
        wxString downloadUrl;
        wxString comment;
    };

    // Reads the keys "update", "version", "commentaire" and "url" wherever they
    // stand; a later occurrence replaces an earlier one. Comparisons are exact.
    class VersionIniListener : public IniListener
    {
    public:
        void section(const wxString&) override {}
        void parameter(const wxString& key, const wxString& value) override;
        void end(int) override {}

        bool m_update = false;
        wxString m_version;
        wxString m_comment;
        wxString m_downloadUrl;
    };

    // Starts a check on its own thread; false once the engine is closing.
    static bool start(const wxString& currentVersion, const wxString& checkUrl);

    Update(wxString currentVersion, wxString checkUrl);
    ~Update();
    Update(const Update&) = delete;
    Update& operator=(const Update&) = delete;

    // The check itself, on the calling thread.
    void run();
    // Ends the check at once, from any thread: it posts nothing.
    void cancel() { m_cancel.cancel(); }

    // Queues an event of the type with a new record of the three texts on the
    // application object; nothing when there is none.
    void postMessage(int type, const wxString& a, const wxString& b, const wxString& c) const;

    // Waits until every check thread has ended (shutdown: they read the
    // preferences and the proxy); false on time-out.
    static bool waitForChecks(int timeoutMs);
    // Ends the checks under way at once (a quit): they post nothing.
    static void cancelChecks();

    // The check's thread, as the close names it when it does not end.
    static constexpr const char* kThreadName = "varlo-update";

private:
    wxString m_currentVersion;
    wxString m_checkUrl;
    HttpCancel m_cancel;
};

// EVENT_NEW_VERSION and EVENT_NO_NEW_VERSION: the record of three texts rides
// along as the event's client data. The handler takes it; a record nobody took
// (an event dropped at shutdown) goes with the event. A wxEvent, not a
// wxCommandEvent: the engine links wxBase only.
class UpdateEvent : public wxEvent
{
public:
    UpdateEvent(wxEventType type, Update::Record* record) : wxEvent(0, type), m_record(record) {}
    UpdateEvent(const UpdateEvent& other);
    ~UpdateEvent() override { delete m_record; }
    wxEvent* Clone() const override { return new UpdateEvent(*this); }

    // The caller owns the record from now on (null when taken already).
    Update::Record* takeRecord();

private:
    Update::Record* m_record;
};

wxDECLARE_EVENT(EVENT_NEW_VERSION, UpdateEvent);
wxDECLARE_EVENT(EVENT_NO_NEW_VERSION, UpdateEvent);
