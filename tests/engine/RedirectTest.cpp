// Where a redirect leads, decided from the addresses alone, before any connection.
#include "net/Address.h"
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
        // Ports: 1-65535 in digits only, else refused (wxURI read ":-1" and ":+80" as
        // no port, that is 80, and ":80a/" as 80 without the path).
        {"http://store.example/a", "http://cdn.example:-1/f", RedirectCheck::BadAddress, ""},
        {"http://store.example/a", "http://cdn.example:+80/f", RedirectCheck::BadAddress, ""},
        {"http://store.example/a", "http://cdn.example:80a/f", RedirectCheck::BadAddress, ""},
        {"http://store.example/a", "http://cdn.example:0/f", RedirectCheck::BadAddress, ""},
        {"http://store.example/a", "http://cdn.example:99999/f", RedirectCheck::BadAddress, ""},
        {"http://store.example/a", "http://cdn.example:65536/f", RedirectCheck::BadAddress, ""},
        {"http://store.example/a", "http://cdn.example: 80/f", RedirectCheck::Unusable, ""},
        {"http://store.example/a", "//cdn.example:0x50/f", RedirectCheck::BadAddress, ""},
        {"http://store.example/a", "http://user@cdn.example:-1/f", RedirectCheck::BadAddress, ""},
        {"http://store.example/a", "http://cdn.example:1/f", RedirectCheck::Follow, "http://cdn.example:1/f"},
        {"http://store.example/a", "http://cdn.example:65535/f", RedirectCheck::Follow, "http://cdn.example:65535/f"},
        {"http://store.example/a", "http://cdn.example:8080/f?u=//x:-1", RedirectCheck::Follow,
         "http://cdn.example:8080/f?u=//x:-1"},
        {"http://store.example/a", "/f?next=http://x:0/", RedirectCheck::Follow,
         "http://store.example/f?next=http://x:0/"},
        // An IPv6 host is refused: wxURI reads "[::1]" as "%5b".
        {"http://store.example/a", "http://[::1]:8080/f", RedirectCheck::BadAddress, ""},
        {"http://store.example/a", "//[2001:db8::1]/f", RedirectCheck::BadAddress, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.from) + " + " + c.location);
        wxURI target;
        EXPECT_EQ(resolveRedirect(wxURI(c.from), c.location, target), c.check);
        if (c.check != RedirectCheck::Unusable && c.check != RedirectCheck::BadAddress)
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

TEST(RedirectTest, AuthorityTable)
{
    struct Case
    {
        const char* address;
        AddressCheck check;
    };
    const Case cases[] = {
        {"https://host/path", AddressCheck::Ok},        {"https://host:443/path", AddressCheck::Ok},
        {"http://host:/path", AddressCheck::Ok},        {"http://10.0.0.1:8080", AddressCheck::Ok},
        {"/path//with//slashes", AddressCheck::Ok},     {"name", AddressCheck::Ok},
        {"http://host:-1/", AddressCheck::BadPort},     {"http://host:+80/", AddressCheck::BadPort},
        {"http://host:80a/", AddressCheck::BadPort},    {"http://host:0/", AddressCheck::BadPort},
        {"http://host:00000/", AddressCheck::BadPort},  {"http://host:065535/", AddressCheck::BadPort},
        {"http://host:99999/", AddressCheck::BadPort},  {"http://host:80:81/", AddressCheck::BadPort},
        {"http://host:80?x", AddressCheck::Ok},         {"http://host:80#f", AddressCheck::Ok},
        {"http://a:b@host:8080/", AddressCheck::Ok},    {"http://a:b@host:x/", AddressCheck::BadPort},
        {"http://[::1]/", AddressCheck::Ipv6Literal},   {"http://[::1]:80/", AddressCheck::Ipv6Literal},
        {"http://u@[::1]/", AddressCheck::Ipv6Literal},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkAuthority(c.address), c.check) << c.address;
    EXPECT_TRUE(isValidPort("1"));
    EXPECT_TRUE(isValidPort("65535"));
    EXPECT_FALSE(isValidPort(""));
    EXPECT_FALSE(isValidPort("65536"));
    EXPECT_FALSE(isValidPort("-5"));
}
