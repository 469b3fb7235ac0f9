// Status replies of the preparation service: every id of the reply tracked, the
// reply applied as a poll applies it, then every answer of the tracker asked.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <wx/mstream.h>

#include "FuzzSupport.h"
#include "download/DLPreparation.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string reply(reinterpret_cast<const char*>(data), size);
    std::vector<wxString> ids;
    {
        wxMemoryInputStream in(reply.data(), reply.size());
        DLPreparation::StatusIniListener listener;
        IniReader(in).read(&listener);
        for (const auto& entry : listener.m_preparationTimes)
            if (ids.size() < 64)
                ids.push_back(entry.first);
    }

    DLPreparation tracker;  // never started: no thread, no network
    for (const wxString& id : ids)
        tracker.addDownload(id);
    tracker.applyStatusReply(reply);
    for (const wxString& id : ids)
    {
        const int status = tracker.getDownloadStatus(id);
        const int ready = tracker.isDownloadReady(id);
        const int64_t fileSize = tracker.getDownloadSize(id);
        if (status < 0 || status > 100 || ready < -1 || ready > 1 || fileSize < -1)
            __builtin_trap();
    }
    const long interval = tracker.intervalFromCounters();
    if (interval < 500 || interval > 12500)
        __builtin_trap();
    return 0;
}
