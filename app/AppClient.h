#pragma once

#include <memory>
#include <vector>

#include <wx/string.h>

// A second launch's end of the single-instance channel (framing in AppServer.h),
// used during start-up only. Every step has a deadline: a running instance that
// does not answer never keeps this process waiting long.
class AppClient
{
public:
    AppClient();
    ~AppClient();  // calls Disconnect
    AppClient(const AppClient&) = delete;
    AppClient& operator=(const AppClient&) = delete;

    // Connects to the running instance's socket on this machine ("localhost" is the
    // only host) and opens the topic. True when a server of this user listens
    // there.
    bool Connect(const wxString& host, const wxString& service, const wxString& topic);
    // Sends one command and waits for the running instance to take it. False when
    // it does not within the deadline, or when not connected.
    bool Execute(const wxString& command, int timeoutMs = 10000);
    void Disconnect();
    bool connected() const;

    enum class Delivery
    {
        Delivered,   // every command was taken
        NoInstance,  // nobody listens at the service (or no longer): no running instance
        Failed,      // a running instance did not take them all within the time
    };
    // Hands the commands over in order within budgetMs. A command that is not
    // answered (the connection closed, the server busy) is sent again on a new
    // connection, so each is taken at least once. On Failed, undelivered holds the
    // commands not taken.
    static Delivery deliver(const wxString& service, const std::vector<wxString>& commands, int budgetMs,
                            std::vector<wxString>* undelivered);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
