#pragma once

#include <wx/thread.h>

// One process-wide instance of T, created on first use. Creation, the instance
// pointer and its clearing are guarded by the class-wide mutex of each
// instantiation. T's constructor must not call Singleton<T>::inst() itself.
//
// The engine closes its singletons once, at the end of the program (see Engine):
// from then on inst() never creates an instance again, so nothing that runs late
// can bring back default preferences or a second tracker.
template <class T>
class Singleton
{
public:
    // The instance, created on first use; null once the singleton is closed and
    // its instance deleted.
    static T* inst()
    {
        wxMutexLocker lock(s_mutex);
        if (!s_inst && !s_closed)
            s_inst = new T();
        return s_inst;
    }

    // The instance when it exists, without creating it.
    static T* existing()
    {
        wxMutexLocker lock(s_mutex);
        return s_inst;
    }

    // Deletes the instance (if any) and clears the pointer; a later inst()
    // creates a new one. The destructor runs outside the mutex so that it may
    // itself use other singletons.
    static void destroy()
    {
        T* instance;
        {
            wxMutexLocker lock(s_mutex);
            instance = s_inst;
            s_inst = nullptr;
        }
        delete instance;
    }

    // Refuses any later creation; with deleteInstance, also deletes the instance.
    // Without, the instance stays reachable (a thread that could not be joined may
    // still use it) and is never deleted.
    static void close(bool deleteInstance)
    {
        T* instance = nullptr;
        {
            wxMutexLocker lock(s_mutex);
            s_closed = true;
            if (deleteInstance)
            {
                instance = s_inst;
                s_inst = nullptr;
            }
        }
        delete instance;
    }

    static bool closed()
    {
        wxMutexLocker lock(s_mutex);
        return s_closed;
    }

    // Allows creation again after close (tests run one engine after another).
    static void reopen()
    {
        wxMutexLocker lock(s_mutex);
        s_closed = false;
    }

    inline static wxMutex s_mutex;
    inline static T* s_inst = nullptr;

private:
    inline static bool s_closed = false;
};
