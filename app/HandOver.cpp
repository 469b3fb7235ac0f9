#include "app/HandOver.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "diag/ReportError.h"

struct HandOverDeadline::Watch
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};

HandOverDeadline::HandOverDeadline(int seconds) : m_watch(std::make_unique<Watch>())
{
    Watch* watch = m_watch.get();
    watch->thread = std::thread([watch, seconds] {
        std::unique_lock<std::mutex> lock(watch->mutex);
        if (!watch->done.wait_for(lock, std::chrono::seconds(seconds), [watch] { return watch->finished; }))
        {
            LOG_INFO("The running instance does not answer, hand-over abandoned");
            std::fputs("Downloader Varlo : le Downloader déjà ouvert ne répond pas, la commande n'a pas "
                       "été transmise.\n",
                       stderr);
            _exit(1);
        }
    });
}

HandOverDeadline::~HandOverDeadline()
{
    {
        std::lock_guard<std::mutex> lock(m_watch->mutex);
        m_watch->finished = true;
    }
    m_watch->done.notify_all();
    m_watch->thread.join();
}

std::vector<wxString> handOverCommands(const std::vector<wxString>& arguments)
{
    std::vector<wxString> commands;
    // Order files are sent as absolute paths: the running instance started elsewhere.
    for (const wxString& argument : arguments)
        if (argument.StartsWith("varlo:") || argument.EndsWith(".vlo") || argument.EndsWith(".vlot"))
            commands.push_back(argument);
    // No arguments at all: a focus request.
    if (arguments.empty())
        commands.push_back(wxString());
    return commands;
}

AppClient::Delivery handOverToRunningInstance(const wxString& service, const std::vector<wxString>& commands,
                                              std::vector<wxString>* undelivered)
{
    HandOverDeadline deadline(kHandOverSeconds);
    return AppClient::deliver(service, commands, kDeliverMilliseconds, undelivered);
}
