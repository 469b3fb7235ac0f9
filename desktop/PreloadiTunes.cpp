#include "desktop/PreloadiTunes.h"

#include <memory>

#include <wx/utils.h>

#include "desktop/MusicLibrary.h"
#include "desktop/Scripts.h"
#include "storage/FileUtils.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"

wxDEFINE_EVENT(EVENT_FILE_ADDED_TO_ITUNES, wxCommandEvent);

wxMutex PreloadiTunes::s_messageMutex;

PreloadiTunes::PreloadiTunes() : wxThread(wxTHREAD_JOINABLE) {}

PreloadiTunes::~PreloadiTunes()
{
    // Its walk adds to the queue below.
    m_queueing.reset();
    for (Item& item : m_queue)
        delete item.metas;
}

bool PreloadiTunes::start()
{
    if (m_started)
        return true;
    // Cleared here rather than in the worker: a quit asked right after the start
    // must not be lost (the exit would wait for ever).
    {
        wxMutexLocker lock(s_messageMutex);
        quitRequested = false;
    }
    m_started = Create() == wxTHREAD_NO_ERROR && Run() == wxTHREAD_NO_ERROR;
    return m_started;
}

void PreloadiTunes::setNotifier(std::function<void(const wxString&)> notifier)
{
    wxMutexLocker lock(s_messageMutex);
    m_notifier = std::move(notifier);
}

void PreloadiTunes::add(const wxString& path, StringHashMapType* metas, const wxString& extra)
{
    wxMutexLocker lock(s_messageMutex);
    m_queue.push_back(Item{path, metas, extra});
}

void PreloadiTunes::quit(bool discard)
{
    wxMutexLocker lock(s_messageMutex);
    if (discard)
    {
        for (Item& item : m_queue)
            delete item.metas;
        m_queue.clear();
    }
    quitRequested = true;
}

bool PreloadiTunes::empty()
{
    wxMutexLocker lock(s_messageMutex);
    return m_queue.empty() && !m_busy;
}

MusicLibraryQueueing& PreloadiTunes::queueAll(wxEvtHandler& target, size_t total,
                                              MusicLibraryQueueing::QueueOne queueOne,
                                              MusicLibraryQueueing::OnProgress onProgress,
                                              MusicLibraryQueueing::OnDone onDone)
{
    m_queueing.reset();
    m_queueing.reset(
        new MusicLibraryQueueing(target, total, std::move(queueOne), std::move(onProgress), std::move(onDone)));
    return *m_queueing;
}

bool PreloadiTunes::stop(std::chrono::steady_clock::time_point deadline)
{
    if (!m_queueing)
        return true;
    if (!m_queueing->stop(deadline))
        return false;
    m_queueing.reset();
    return true;
}

wxThread::ExitCode PreloadiTunes::Entry()
{
    bool presenceTested = false;
    while (true)
    {
        Item item;
        bool taken = false;
        {
            wxMutexLocker lock(s_messageMutex);
            if (m_queue.empty())
            {
                idle = true;
                m_busy = false;
                if (quitRequested)
                    break;
            }
            else
            {
                idle = false;
                m_busy = true;
                item = m_queue.front();
                m_queue.pop_front();
                taken = true;
            }
        }
        if (!taken)
        {
            wxMilliSleep(50);
            continue;
        }
        if (!presenceTested)
        {
            presenceTested = true;
            if (!isiTunesHere())
            {
                delete item.metas;
                break;
            }
        }
        const wxString name = displayName(item.path);
        bool stop = false;
        if (addFileToiTunesLibrary(stop, item.extra, item.path, item.metas))
        {
            std::function<void(const wxString&)> notifier;
            {
                wxMutexLocker lock(s_messageMutex);
                notifier = m_notifier;
            }
            if (notifier)
                notifier(name);
        }
    }
    wxMutexLocker lock(s_messageMutex);
    m_busy = false;
    return nullptr;
}

bool isiTunesHere()
{
    return true;
}

bool isWindowsMediaPlayerHere()
{
    return false;
}

bool addFileToWindowsMediaPlayerLibrary(const wxString&)
{
    return false;
}

wxString displayName(const wxString& path)
{
    wxString name = path.AfterLast('/');
    name.Replace("_", " ");
    return name;
}

bool addFileToiTunesLibrary(bool&, const wxString&, const wxString& path, StringHashMapType* metas)
{
    std::unique_ptr<StringHashMapType> owned(metas);
    auto tag = [&](const char* key) {
        std::string value;
        if (owned)
        {
            StringHashMapType::const_iterator found = owned->find(key);
            if (found != owned->end())
                conv(value, found->second);
        }
        return value;
    };
    std::string file;
    conv(file, path);
    const std::string artist = tag("artist"), album = tag("album"), name = tag("name"), year = tag("year"),
                      genre = tag("genre"), composer = tag("composer");
    return addToiTunes(file.c_str(), artist.c_str(), album.c_str(), name.c_str(), year.c_str(), genre.c_str(),
                       composer.c_str());
}

bool addToiTunes(const char* path, const char* artist, const char* album, const char* name, const char* year,
                 const char* genre, const char* composer)
{
    const std::string playlist = purchasesPlaylistName();
    std::string script;
    if (!path || !addToiTunesScript(path, artist, album, name, year, genre, composer, playlist.c_str(), script))
        return false;
    MusicTags tags;
    tags.artist = artist;
    tags.album = album;
    tags.name = name;
    tags.year = year;
    tags.genre = genre;
    tags.composer = composer;
    std::string folder;
    conv(folder, Singleton<Preferences>::inst()->getSaveFilePath());
    // The result area of the script runner: at most 254 bytes of answer.
    std::string result = addToMusicLibrary(path, tags, folder, playlist);
    if (result.size() >= kResultArea)
        result.resize(kResultArea - 1);
    return isOkResult(result.c_str());
}
