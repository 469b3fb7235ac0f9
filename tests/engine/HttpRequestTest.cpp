#include "net/http.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <wx/utils.h>

#include "storage/Version.h"
#include "net/Proxy.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "support/Sandbox.h"

namespace {

std::string osDescription()
{
    std::string text;
    for (wxUniChar c : wxGetOsDescription())
        text += c.IsAscii() ? static_cast<char>(c.GetValue()) : '_';
    return text;
}

class HttpRequestTest : public Sandbox
{
protected:
    void TearDown() override
    {
        Singleton<Proxy>::destroy();
        Sandbox::TearDown();
    }

    Preferences& preferences() { return *Singleton<Preferences>::inst(); }

    void useProxy(const wxString& address, int port)
    {
        preferences().use_proxy = 2;
        preferences().proxy_address = address;
        preferences().proxy_port = port;
        Singleton<Proxy>::inst()->update();
    }

    std::string request(const wxString& address, uint64_t rangeStart, const std::string& ifRange = std::string(),
                        uint64_t rangeLast = kOpenRange)
    {
        std::ostringstream out;
        httpMakeRequest(out, wxURI(address), rangeStart, ifRange, rangeLast);
        return out.str();
    }
};

TEST_F(HttpRequestTest, DirectRequestsAreByteExact)
{
    const std::string agent = "Downloader Varlo 1.4.4 (" + osDescription();
    struct Case
    {
        const char* address;
        uint64_t rangeStart;
        bool debug, wmp, iTunes;
        std::string expected;
        std::string ifRange = std::string();
        uint64_t rangeLast = kOpenRange;
    };
    const Case cases[] = {
        {"http://files.example/a/b.mp3?t=1", 1000, false, false, true,
         "GET /a/b.mp3?t=1 HTTP/1.1\r\nHost: files.example\r\nAccept: */*\r\nRange: bytes=1000-\r\n"
         "User-Agent: " +
             agent + ", iTunes)\r\n\r\n"},
        {"http://files.example/a/b.mp3", 0, true, true, true,
         "GET /a/b.mp3 HTTP/1.1\r\nHost: files.example\r\nAccept: */*\r\n"
         "User-Agent: Debug " +
             agent + ", WMP, iTunes)\r\n\r\n"},
        // 64-bit range start; an explicit port 80 is not written.
        {"http://files.example:80/big.iso", 5000000000ULL, false, true, false,
         "GET /big.iso HTTP/1.1\r\nHost: files.example\r\nAccept: */*\r\nRange: bytes=5000000000-\r\n"
         "User-Agent: " +
             agent + ", WMP)\r\n\r\n"},
        // Another port is named in the Host line.
        {"http://files.example:8080/x?y=%C3%A9", 0, false, false, false,
         "GET /x?y=%C3%A9 HTTP/1.1\r\nHost: files.example:8080\r\nAccept: */*\r\n"
         "User-Agent: " +
             agent + ")\r\n\r\n"},
        // No path: the target is "/".
        {"http://files.example", 0, false, false, false,
         "GET / HTTP/1.1\r\nHost: files.example\r\nAccept: */*\r\n"
         "User-Agent: " +
             agent + ")\r\n\r\n"},
        // https: port 443 is the default one, 80 is not.
        {"https://files.example:443/a", 0, false, false, false,
         "GET /a HTTP/1.1\r\nHost: files.example\r\nAccept: */*\r\n"
         "User-Agent: " +
             agent + ")\r\n\r\n"},
        {"HTTPS://files.example:80/a", 0, false, false, false,
         "GET /a HTTP/1.1\r\nHost: files.example:80\r\nAccept: */*\r\n"
         "User-Agent: " +
             agent + ")\r\n\r\n"},
        // A resume names the file it continues; a whole request has nothing to compare.
        {"http://files.example/f.flac", 2000, false, false, false,
         "GET /f.flac HTTP/1.1\r\nHost: files.example\r\nAccept: */*\r\nRange: bytes=2000-\r\n"
         "If-Range: \"v1\"\r\nUser-Agent: " +
             agent + ")\r\n\r\n",
         "\"v1\""},
        {"http://files.example/f.flac", 0, false, false, false,
         "GET /f.flac HTTP/1.1\r\nHost: files.example\r\nAccept: */*\r\n"
         "User-Agent: " +
             agent + ")\r\n\r\n",
         "\"v1\""},
        // A piece of a file fetched over several connections: a closed range, from 0 too.
        {"http://files.example/f.flac", 4194304, false, false, false,
         "GET /f.flac HTTP/1.1\r\nHost: files.example\r\nAccept: */*\r\nRange: bytes=4194304-8388607\r\n"
         "If-Range: \"v1\"\r\nUser-Agent: " +
             agent + ")\r\n\r\n",
         "\"v1\"", 8388607},
        {"http://files.example/f.flac", 0, false, false, false,
         "GET /f.flac HTTP/1.1\r\nHost: files.example\r\nAccept: */*\r\nRange: bytes=0-16777215\r\n"
         "User-Agent: " +
             agent + ")\r\n\r\n",
         "", 16777215},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.address);
        preferences().debug = c.debug;
        preferences().add_wmp = c.wmp;
        preferences().add_iTunes = c.iTunes;
        EXPECT_EQ(request(c.address, c.rangeStart, c.ifRange, c.rangeLast), c.expected);
    }
}

// One piece of a file: a closed range, from 0 too, with the file's validator.
TEST_F(HttpRequestTest, ClosedRangesNameBothEnds)
{
    preferences().add_iTunes = false;
    const std::string agent = "User-Agent: Downloader Varlo 1.4.4 (" + osDescription() + ")\r\n";
    struct Case
    {
        uint64_t first;
        uint64_t last;
        const char* ifRange;
        std::string range;
    };
    const Case cases[] = {
        {0, 1048575, "\"v1\"", "Range: bytes=0-1048575\r\nIf-Range: \"v1\"\r\n"},
        {8388608, 16777215, "", "Range: bytes=8388608-16777215\r\n"},
        {5000000000ULL, 5000000000ULL, "", "Range: bytes=5000000000-5000000000\r\n"},
    };
    for (const Case& c : cases)
    {
        std::ostringstream out;
        httpMakeRequest(out, wxURI("http://files.example/f.flac"), c.first, c.ifRange, c.last);
        EXPECT_EQ(out.str(),
                  "GET /f.flac HTTP/1.1\r\nHost: files.example\r\nAccept: */*\r\n" + c.range + agent + "\r\n");
    }
}

TEST_F(HttpRequestTest, ProxiedRequestsUseTheAbsoluteFormAndNameTheOrigin)
{
    preferences().add_iTunes = false;
    useProxy("proxy.example", 3128);
    const std::string agent =
        "User-Agent: Downloader Varlo 1.4.4 (" + osDescription() + "), proxy proxy.example:3128\r\n";
    struct Case
    {
        const char* address;
        std::string expected;
    };
    const Case cases[] = {
        {"http://files.example/a/b.mp3?t=1",
         "GET http://files.example/a/b.mp3?t=1 HTTP/1.1\r\nHost: files.example\r\nAccept: */*\r\n" + agent + "\r\n"},
        {"http://files.example:8080/a",
         "GET http://files.example:8080/a HTTP/1.1\r\nHost: files.example:8080\r\nAccept: */*\r\n" + agent + "\r\n"},
        {"http://files.example",
         "GET http://files.example/ HTTP/1.1\r\nHost: files.example\r\nAccept: */*\r\n" + agent + "\r\n"},
        // https goes through the proxy's tunnel: the server itself reads the request.
        {"https://files.example/a/b.mp3?t=1",
         "GET /a/b.mp3?t=1 HTTP/1.1\r\nHost: files.example\r\nAccept: */*\r\n" + agent + "\r\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(request(c.address, 0), c.expected);
    }
}

TEST_F(HttpRequestTest, TextOutsideAsciiIsSentAsUnderscoresOrEscapes)
{
    useProxy(wxString::FromUTF8("pr\xc3\xb4xy.ex\xc3\xa4mple"), 8080);
    const std::string text = request(wxString::FromUTF8("http://files.example/\xc3\xa9t\xc3\xa9.mp3"), 0);
    EXPECT_NE(text.find(", proxy pr_xy.ex_mple:8080\r\n"), std::string::npos) << text;
    // The address keeps its own escaping of the path.
    EXPECT_EQ(text.compare(0, 51, "GET http://files.example/%c3%a9t%c3%a9.mp3 HTTP/1.1"), 0) << text;
    for (char c : text)
        EXPECT_EQ(static_cast<unsigned char>(c) & 0x80, 0) << text;
}

TEST_F(HttpRequestTest, EndpointHonoursThePortAndTheProxy)
{
    HttpEndpoint direct = httpEndpoint(wxURI("http://files.example:8081/a"));
    EXPECT_EQ(direct.host, "files.example");
    EXPECT_EQ(direct.port, "8081");
    EXPECT_EQ(direct.connectHost, "files.example");
    EXPECT_EQ(direct.connectService, "8081");
    EXPECT_EQ(httpEndpoint(wxURI("http://files.example/a")).connectService, "80");
    EXPECT_FALSE(direct.secure);
    EXPECT_FALSE(direct.proxied);
    // https: port 443 unless the address names one.
    const HttpEndpoint secure = httpEndpoint(wxURI("https://files.example/a"));
    EXPECT_EQ(secure.port, "443");
    EXPECT_EQ(secure.connectService, "443");
    EXPECT_TRUE(secure.secure);
    EXPECT_EQ(httpEndpoint(wxURI("https://files.example:8443/a")).connectService, "8443");

    useProxy("proxy.example", 3128);
    const HttpEndpoint proxied = httpEndpoint(wxURI("http://files.example:8081/a"));
    EXPECT_EQ(proxied.host, "files.example");
    EXPECT_EQ(proxied.port, "8081");
    EXPECT_EQ(proxied.connectHost, "proxy.example");
    EXPECT_EQ(proxied.connectService, "3128");
    EXPECT_TRUE(proxied.proxied);
    const HttpEndpoint tunnelled = httpEndpoint(wxURI("https://files.example/a"));
    EXPECT_EQ(tunnelled.port, "443");
    EXPECT_EQ(tunnelled.connectService, "3128");
    EXPECT_TRUE(tunnelled.secure && tunnelled.proxied);
}

TEST_F(HttpRequestTest, ProxyModes)
{
    Proxy& proxy = *Singleton<Proxy>::inst();
    struct Case
    {
        int mode;
        const char* address;
        int port;
        bool active;
        const char* expectedAddress;
        int expectedPort;
    };
    const Case cases[] = {
        {2, "proxy.example", 3128, true, "proxy.example", 3128},
        {0, "proxy.example", 3128, false, "", 8080},
        {2, "", 0, true, "", 0},  // manual mode takes the values unchecked
        {7, "proxy.example", 3128, false, "", 8080},
        // Automatic discovery finds no source here: no proxy, fields left as they were.
        {2, "left.example", 1234, true, "left.example", 1234},
        {1, "", 0, false, "left.example", 1234},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        preferences().use_proxy = c.mode;
        preferences().proxy_address = c.address;
        preferences().proxy_port = c.port;
        EXPECT_EQ(proxy.update(), c.active);
        const Proxy::Settings s = proxy.settings();
        EXPECT_EQ(s.active, c.active);
        EXPECT_EQ(s.address, c.expectedAddress);
        EXPECT_EQ(s.port, c.expectedPort);

        std::string host = "files.example", service = "http";
        proxy.goToReachablePoint(host, service);
        EXPECT_EQ(host, c.active ? c.expectedAddress : "files.example");
        EXPECT_EQ(service, c.active ? std::to_string(c.expectedPort) : "http");
    }
    EXPECT_TRUE(proxy.checkProxy("proxy.example", 1));
    EXPECT_FALSE(proxy.checkProxy("proxy.example", 0));
    EXPECT_FALSE(proxy.checkProxy("", 3128));
}

TEST_F(HttpRequestTest, ProxyCreatedWithManualModeIsActiveAtOnce)
{
    Singleton<Proxy>::destroy();
    preferences().use_proxy = 2;
    preferences().proxy_address = "proxy.example";
    preferences().proxy_port = 3128;
    const Proxy::Settings s = Singleton<Proxy>::inst()->settings();
    EXPECT_TRUE(s.active);
    EXPECT_EQ(s.address, "proxy.example");
    EXPECT_EQ(s.port, 3128);
}

TEST(EncodeUrlTest, FormEncodesTheFirst255Bytes)
{
    EXPECT_EQ(encodeUrl(wxString::FromUTF8("\xc3\xa9t\xc3\xa9 2")), "%C3%A9t%C3%A9+2");
    EXPECT_EQ(encodeUrl(""), "");
    EXPECT_EQ(encodeUrl("AZaz09-_.~/"), "AZaz09%2D%5F%2E%7E%2F");
    EXPECT_EQ(encodeUrl(" \t\n\v\f\r"), "++++++");

    // 254 letters then 23 two-byte letters: 300 bytes, cut inside the first "é".
    wxString long300 = wxString(254, 'a');
    for (int i = 0; i < 23; ++i)
        long300 += wxString::FromUTF8("\xc3\xa9");
    ASSERT_EQ(strlen(long300.utf8_str()), 300u);
    EXPECT_EQ(encodeUrl(long300), wxString(254, 'a') + "%C3");
}

TEST(VersionTest, VersionTextFromNumber)
{
    EXPECT_EQ(versionString(kVersionNumber), "1.4.4");
    EXPECT_EQ(versionString(20113000), "2.1.13");
    EXPECT_STREQ(kApplicationName, "Downloader Varlo");
}

}  // namespace
