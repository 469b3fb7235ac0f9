#pragma once

#include <wx/string.h>

// The local endpoint of the single-instance channel and the lock that keeps a
// second process away from the settings folder (Downloads.ini, part files).

// The topic every hand-over command carries.
extern const char* const IPC_TOPIC;

// The socket path that stands for the service "DL" of the given settings folder:
// "DL.sock" inside it when the path fits in a socket address, else a name derived
// from the folder in $XDG_RUNTIME_DIR. Both instances of one folder get the same
// path. Empty when no usable path exists (no hand-over then).
wxString instanceServiceName(const wxString& settingsFolder);

// An exclusive lock (flock) on "varlo.lock" in the settings folder, held from
// acquire() until the object is destroyed. The descriptor is closed on exec, so
// programs started by this one never inherit the lock.
class InstanceLock
{
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this process now holds the lock (or already held it); false when
    // another process holds it or the file cannot be opened. Never blocks.
    bool acquire(const wxString& settingsFolder);
    bool held() const { return m_fd >= 0; }
    // After a failed acquire: the errno of the lock file's creation when the file
    // could not be opened at all (a folder that cannot be written, a full disk);
    // 0 when the file opened but another process holds the lock.
    int openError() const { return m_openError; }
    // Lets the next process in (a relaunch at the end of the shutdown).
    void release();

private:
    int m_fd = -1;
    int m_openError = 0;
};
