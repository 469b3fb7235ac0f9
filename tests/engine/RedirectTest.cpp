// Where a redirect leads, decided from the addresses alone, before any connection.
#include "net/Redirect.h"

#include <string>

#include <gtest/gtest.h>

TEST(RedirectTest, LocationIsResolvedAgainstTheAddressThatAnswered)
{
    struct Case
    {
        const char* from;
        const char* location;
        RedirectCheck check;
        const char* target;  // the address asked next (for Insecure: the one refused)
    };
    const Case cases[] = {
        {"http://store.example/a/b?x=1", "http://cdn.example/f.flac", RedirectCheck::Follow,
         "http://cdn.example/f.flac"},
        {"http://store.example/a/b?x=1", "/c/d", RedirectCheck::Follow, "http://store.example/c/d"},
        {"http://store.example/a/b?x=1", "other.flac", RedirectCheck::Follow, "http://store.example/a/other.flac"},
        {"http://store.example:8080/a/b", "../up?t=2", RedirectCheck::Follow, "http://store.example:8080/up?t=2"},
        {"https://store.example/a/b", "//cdn.example/f", RedirectCheck::Follow, "https://cdn.example/f"},
        {"https://store.example/a/b", "/c", RedirectCheck::Follow, "https://store.example/c"},
        {"http://store.example/a", "  HTTPS://Cdn.example/f  ", RedirectCheck::Follow, "https://Cdn.example/f"},
        {"http://store.example/a", "https://cdn.example/f", RedirectCheck::Follow, "https://cdn.example/f"},
        // Never from https down to http, however the scheme is written.
        {"https://store.example/a", "http://cdn.example/f", RedirectCheck::Insecure, "http://cdn.example/f"},
        {"HTTPS://store.example/a", "Http://cdn.example/f", RedirectCheck::Insecure, "http://cdn.example/f"},
        // Nothing to follow.
        {"http://store.example/a", "", RedirectCheck::Unusable, ""},
        {"http://store.example/a", "ftp://cdn.example/f", RedirectCheck::Unusable, ""},
        {"http://store.example/a", "file:///etc/passwd", RedirectCheck::Unusable, ""},
        {"http://store.example/a", "http:no-host", RedirectCheck::Unusable, ""},
        {"http://store.example/a", "http://cdn.example/with space", RedirectCheck::Unusable, ""},
        {"http://store.example/a", "http://cdn.example/caf\xC3\xA9", RedirectCheck::Unusable, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.from) + " + " + c.location);
        wxURI target;
        EXPECT_EQ(resolveRedirect(wxURI(c.from), c.location, target), c.check);
        if (c.check != RedirectCheck::Unusable)
        {
            EXPECT_EQ(target.BuildURI(), c.target);
        }
    }
}

TEST(RedirectTest, FollowedCodesAndStoreMarks)
{
    for (unsigned status = 100; status < 600; ++status)
        EXPECT_EQ(isFollowedRedirect(status),
                  status == 301 || status == 302 || status == 303 || status == 307 || status == 308)
            << status;
    EXPECT_TRUE(isStoreMarkedLocation("Location: http://store.example/compte#expired\r"));
    EXPECT_TRUE(isStoreMarkedLocation("/aide#contactsupport"));
    EXPECT_TRUE(isStoreMarkedLocation("http://store.example/#notfound"));
    EXPECT_FALSE(isStoreMarkedLocation("http://cdn.example/f.flac#t=10"));
}
