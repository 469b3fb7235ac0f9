#pragma once

#include <memory>
#include <vector>

#include <wx/string.h>

#include "app/AppClient.h"

// A second launch hands its store links and order files (absolute paths) to the
// running instance; with no arguments at all, a focus request (an empty command).
// Other arguments are not handed over.
std::vector<wxString> handOverCommands(const std::vector<wxString>& arguments);

// Hands the commands over to the instance serving at service, under a watchdog:
// a running instance that leaves this launch waiting (its window loop stuck) past
// kHandOverSeconds ends this process (exit status 1, said on standard error and in
// the log). The hand-over itself, retries included, stops within
// kDeliverMilliseconds, inside the watchdog's limit, so that a launch that could
// not deliver still says so. On Failed, undelivered holds what was not taken.
AppClient::Delivery handOverToRunningInstance(const wxString& service, const std::vector<wxString>& commands,
                                              std::vector<wxString>* undelivered);

// Ends the process unless disarmed (destroyed) within the given seconds.
class HandOverDeadline
{
public:
    explicit HandOverDeadline(int seconds);
    ~HandOverDeadline();
    HandOverDeadline(const HandOverDeadline&) = delete;
    HandOverDeadline& operator=(const HandOverDeadline&) = delete;

private:
    struct Watch;
    std::unique_ptr<Watch> m_watch;
};

const int kHandOverSeconds = 30;
const int kDeliverMilliseconds = 25000;
