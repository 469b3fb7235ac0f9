// The one place that knows which items wait: the list's tally, kept by the items'
// own state changes, gives the waiting items (and the suspended ones) in list
// order, whatever the order in which they came to wait.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/Download.h"
#include "download/StateTally.h"
#include "support/Sandbox.h"

namespace {
std::unique_ptr<Download> makeItem(const std::string& name, Download::UserState state)
{
    const wxURI url(wxString::FromUTF8("http://127.0.0.1:9/" + name));
    return std::unique_ptr<Download>(new Download(1, "Ordre", "", wxString::FromUTF8(name), 1000, "flac", false, 0, 1,
                                                  url, wxURI(), wxURI(), wxDateTime::Now(), 0, state, nullptr, false,
                                                  wxString(), -1, wxString()));
}

std::string names(const std::vector<Download*>& items)
{
    std::string text;
    for (const Download* item : items)
        text += (text.empty() ? "" : " ") + std::string(item->getName().utf8_str());
    return text;
}
}  // namespace

class WaitingPlace : public Sandbox
{};

TEST_F(WaitingPlace, FollowsTheItemsStateChangesInListOrder)
{
    StateTally tally;
    std::vector<std::unique_ptr<Download>> items;
    const std::vector<std::string> itemNames = {"a", "b", "c", "d"};
    Download* a = nullptr;
    Download* b = nullptr;
    Download* c = nullptr;
    Download* d = nullptr;
    Download** slots[] = {&a, &b, &c, &d};

    struct Step
    {
        const char* what;
        std::function<void()> action;
        const char* waiting;
        const char* suspended;
    };
    uint64_t key = 0;
    const auto add = [&](int index, Download::UserState state) {
        items.push_back(makeItem(itemNames[index], state));
        *slots[index] = items.back().get();
        items.back()->setTally(&tally, ++key);
    };
    const Step steps[] = {
        {"added waiting, in list order",
         [&] {
             add(0, Download::WAITING);
             add(1, Download::WAITING);
             add(2, Download::WAITING);
         },
         "a b c", ""},
        {"an item added paused does not wait", [&] { add(3, Download::PAUSED); }, "a b c", ""},
        {"a start takes it out", [&] { b->setUserState(Download::DOWNLOADING, wxString()); }, "a c", ""},
        {"a pause takes it out", [&] { a->stop(Download::PAUSED); }, "c", ""},
        {"played again, it is back at its place in the list", [&] { a->queue(); }, "a c", ""},
        {"the last one played comes last", [&] { d->queue(); }, "a c d", ""},
        {"a worker's end that suspends is followed apart",
         [&] { b->setUserState(Download::SUSPENDED, wxString::FromUTF8("connexion au serveur rompue")); }, "a c d",
         "b"},
        {"its retry comes back in list order, before the later items",
         [&] { b->setUserState(Download::WAITING, wxString()); }, "a b c d", ""},
        {"a removed item is no longer followed", [&] { c->setTally(nullptr); }, "a b d", ""},
        {"the state of a removed item changes nothing", [&] { c->setUserState(Download::WAITING, wxString()); },
         "a b d", ""},
        {"a finished and a failed item are gone",
         [&] {
             a->setUserState(Download::DOWNLOADING, wxString());
             a->setUserState(Download::FINISHED, wxString());
             d->setUserState(Download::FAILED, wxString());
         },
         "b", ""},
        {"the end of the list",
         [&] {
             b->setTally(nullptr);
             a->setTally(nullptr);
             d->setTally(nullptr);
         },
         "", ""},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        step.action();
        std::vector<Download*> waiting;
        std::vector<Download*> suspended;
        tally.needingAttention(waiting, suspended);
        EXPECT_EQ(step.waiting, names(waiting));
        EXPECT_EQ(step.suspended, names(suspended));
    }
    EXPECT_EQ(0u, tally.count(Download::WAITING));
    EXPECT_EQ(0u, tally.count(Download::FINISHED));
}
