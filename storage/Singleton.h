#pragma once

#include <wx/thread.h>

// One process-wide instance of T, created on first use. Creation, the instance
// pointer and its clearing are guarded by the class-wide mutex of each
// instantiation. T's constructor must not call Singleton<T>::inst() itself.
template <class T>
class Singleton
{
public:
    static T* inst()
    {
        wxMutexLocker lock(s_mutex);
        if (!s_inst)
            s_inst = new T();
        return s_inst;
    }

    // The instance when it exists, without creating it.
    static T* existing()
    {
        wxMutexLocker lock(s_mutex);
        return s_inst;
    }

    // Deletes the instance (if any) and clears the pointer. The destructor runs
    // outside the mutex so that it may itself use other singletons.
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

    inline static wxMutex s_mutex;
    inline static T* s_inst = nullptr;
};
