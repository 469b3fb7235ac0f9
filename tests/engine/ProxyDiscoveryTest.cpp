// Automatic proxy discovery: the desktop's sources, Firefox's settings, and real
// fetches through tinyproxy on loopback.

#include <cstdlib>
#include <sstream>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "desktop/OsOperations.h"
#include "desktop/SystemProxy.h"
#include "diag/HttpGet.h"
#include "net/Proxy.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "support/Sandbox.h"
#include "support/TestHttpServer.h"
#include "support/Tinyproxy.h"

namespace fs = boost::filesystem;

namespace {

class ProxyDiscoveryTest : public Sandbox
{
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "all_proxy", "no_proxy", "NO_PROXY",
                                 "XDG_CONFIG_HOME", "XDG_CURRENT_DESKTOP", "KDE_FULL_SESSION"})
            unsetenv(name);
        Proxy::setSystemSource(getProxySettings);
    }

    void TearDown() override
    {
        Proxy::setSystemSource(nullptr);
        unsetenv("http_proxy");
        Sandbox::TearDown();
    }

    void useAutomaticProxy()
    {
        Singleton<Preferences>::inst()->use_proxy = 1;
        Singleton<Proxy>::destroy();
        Singleton<Proxy>::inst();
    }

    // A whole-resource fetch from the loopback server; true when it went through tinyproxy.
    void expectFetchThroughTinyproxy()
    {
        TestHttpServer server;
        server.setHandler([](const TestHttpServer::Request&) { return TestHttpServer::Response::text("bonjour"); });
        std::ostringstream body;
        int status = 0;
        ASSERT_TRUE(httpGet(body, wxURI(server.url("/page")), false, nullptr, &status));
        EXPECT_EQ(body.str(), "bonjour");
        ASSERT_FALSE(server.requests().empty());
        EXPECT_NE(server.requests()[0].header("Via").find("tinyproxy"), std::string::npos) << server.requests()[0].raw;
    }
};

TEST(SystemProxyTest, ProxyAddressesInTheirUsualForms)
{
    struct Case
    {
        const char* text;
        bool ok;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"http://proxy.example:3128/", true, "proxy.example", 3128},
        {"proxy.example:8080", true, "proxy.example", 8080},
        {"http://proxy.example 3128", true, "proxy.example", 3128},
        {"http://user:secret@proxy.example:3128", true, "proxy.example", 3128},
        {"socks://proxy.example:1080", false, "", 0},
        {"direct://", false, "", 0},
        {"proxy.example", false, "", 0},
        {"proxy.example:99999", false, "", 0},
        {":3128", false, "", 0},
        {"http://[::1]:3128/", true, "::1", 3128},
        {"http://10.0.0.1:3128", true, "10.0.0.1", 3128},
        // A host is a host name or an address, nothing else.
        {"http://proxy example:3128", false, "", 0},
        {"http://proxy\n.example:3128", false, "", 0},
        {"http://proxy\x01.example:3128", false, "", 0},
        {"http://a..b:3128", false, "", 0},
        {"http://[bad]:3128", false, "", 0},
    };
    for (const Case& c : cases)
    {
        std::string host;
        int port = 0;
        EXPECT_EQ(parseProxyAddress(c.text, host, port), c.ok) << c.text;
        if (c.ok)
        {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
    std::string host;
    int port = 0;
    EXPECT_TRUE(
        kdeProxy("[Other]\nProxyType=0\n[Proxy Settings]\nProxyType=1\nhttpProxy=http://k.example 8081\n", host, port));
    EXPECT_EQ(host, "k.example");
    EXPECT_EQ(port, 8081);
    EXPECT_FALSE(kdeProxy("[Proxy Settings]\nProxyType=0\nhttpProxy=http://k.example 8081\n", host, port));
}

TEST_F(ProxyDiscoveryTest, SystemLinesAndFirefoxShareTheFields)
{
    writeFile(".mozilla/firefox/profiles.ini", "[Profile0]\nName=default\nIsRelative=1\nPath=p.default\n");
    Proxy& proxy = *Singleton<Proxy>::inst();

    // System proxy listed but disabled, Firefox manual: Firefox's proxy.
    wxString address;
    int port = 0;
    writeFile(".mozilla/firefox/p.default/prefs.js",
              "user_pref(\"network.proxy.http\", \"ff.example\");\nuser_pref(\"network.proxy.http_port\", 3129);\n"
              "user_pref(\"network.proxy.type\", 1);\n");
    EXPECT_FALSE(Proxy::readSystemLines("HTTPEnable : 0\nHTTPProxy : sys.example\nHTTPPort : 8080\n", address, port));
    EXPECT_TRUE(proxy.getFFProxy(address, port));
    EXPECT_EQ(address, "ff.example");
    EXPECT_EQ(port, 3129);

    // Firefox manual without a host: the system's host stays, with Firefox's port.
    writeFile(".mozilla/firefox/p.default/prefs.js",
              "user_pref(\"network.proxy.http_port\", 3130);\nuser_pref(\"network.proxy.type\", 1);\n");
    address.clear();
    EXPECT_FALSE(Proxy::readSystemLines("\"HTTPEnable : 0\nHTTPProxy : sys.example\nHTTPPort : 8080\"", address, port));
    EXPECT_EQ(address, "sys.example");
    EXPECT_TRUE(proxy.getFFProxy(address, port));
    EXPECT_EQ(address, "sys.example");
    EXPECT_EQ(port, 3130);
    EXPECT_TRUE(proxy.checkProxy(address, port));
}

// A source naming a host that is no host name or address, or a port outside
// 1-65535, names no proxy: nothing of it is kept and the next source is asked.
// The system's lines are read whole whatever their length.
TEST_F(ProxyDiscoveryTest, InvalidHostOrPortFallsThroughToTheNextSource)
{
    writeFile(".mozilla/firefox/profiles.ini", "[Profile0]\nName=default\nIsRelative=1\nPath=p.default\n");
    const std::string firefox = "user_pref(\"network.proxy.type\", 1);\nuser_pref(\"network.proxy.http\", "
                                "\"ff.example\");\nuser_pref(\"network.proxy.http_port\", 3129);\n";
    const std::string longLabel(64, 'a');
    const std::string longName = std::string(60, 'b') + "." + std::string(60, 'c') + "." + std::string(60, 'd') + "." +
                                 std::string(60, 'e') + "." + std::string(60, 'f');  // 304 bytes
    const std::string systemHosts[] = {std::string(470, 'a'), std::string(600, 'h'), longLabel, longName,
                                       "sys\x01example",      "sys\texample",        "[::1"};
    for (const std::string& host : systemHosts)
    {
        SCOPED_TRACE(host.substr(0, 40));
        writeFile(".mozilla/firefox/p.default/prefs.js", firefox);
        Proxy::setSystemSource([host](char* out, int size) {
            const std::string lines = "HTTPEnable : 1\nHTTPProxy : " + host + "\nHTTPPort : 8080\n";
            std::snprintf(out, static_cast<size_t>(size), "%s", lines.c_str());
            return 0;
        });
        useAutomaticProxy();
        const Proxy::Settings settings = Singleton<Proxy>::inst()->settings();
        EXPECT_TRUE(settings.active);
        EXPECT_EQ(settings.address, "ff.example");
        EXPECT_EQ(settings.port, 3129);
    }

    // A valid system proxy of the longest name is read whole, with its own port.
    const std::string longest =
        std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd');
    ASSERT_EQ(longest.size(), 253u);
    Proxy::setSystemSource([longest](char* out, int size) {
        std::snprintf(out, static_cast<size_t>(size), "HTTPEnable : 1\nHTTPProxy : %s\nHTTPPort : 8080\n",
                      longest.c_str());
        return 0;
    });
    useAutomaticProxy();
    EXPECT_EQ(Singleton<Proxy>::inst()->settings().address, wxString(longest));
    EXPECT_EQ(Singleton<Proxy>::inst()->settings().port, 8080);

    // Firefox with a port out of range or a host with a space: no proxy at all.
    Proxy::setSystemSource(nullptr);
    const std::string badFirefox[] = {
        "user_pref(\"network.proxy.type\", 1);\nuser_pref(\"network.proxy.http\", \"ff.example\");\n"
        "user_pref(\"network.proxy.http_port\", 99999);\n",
        "user_pref(\"network.proxy.type\", 1);\nuser_pref(\"network.proxy.http\", \"ff.example\");\n"
        "user_pref(\"network.proxy.http_port\", 0);\n",
        "user_pref(\"network.proxy.type\", 1);\nuser_pref(\"network.proxy.http\", \"ff example\");\n"
        "user_pref(\"network.proxy.http_port\", 3129);\n",
    };
    for (const std::string& prefs : badFirefox)
    {
        writeFile(".mozilla/firefox/p.default/prefs.js", prefs);
        useAutomaticProxy();
        EXPECT_FALSE(Singleton<Proxy>::inst()->settings().active) << prefs;
    }
}

TEST_F(ProxyDiscoveryTest, ProfilesIniChoosesTheDefaultProfile)
{
    struct Case
    {
        const char* ini;
        bool found;
        const char* folder;  // relative to the Firefox folder, or absolute
    };
    const Case cases[] = {
        {"[Profile0]\nName=default\nIsRelative=1\nPath=a.default\n", true, "a.default"},
        {"[Profile0]\nName=x\nPath=a\n[Profile1]\nName=y\nIsRelative=0\nPath=/abs/b\nDefault=1\n", true, "/abs/b"},
        // Default=1 before Path: that Path is ignored, the one read before is used.
        {"[Profile1]\nPath=first\n[Profile2]\nDefault=1\nPath=second\n", true, "first"},
        {"[Profile0]\nName=other\nPath=a\n", false, ""},
        {"[General]\nStartWithLastProfile=1\n", false, ""},
    };
    for (const Case& c : cases)
    {
        writeFile(".mozilla/firefox/profiles.ini", c.ini);
        fs::path folder;
        EXPECT_EQ(Singleton<Proxy>::inst()->getFirefoxProfilePath(folder), c.found) << c.ini;
        if (c.found)
        {
            const std::string expected = c.folder[0] == '/' ? c.folder : path(".mozilla/firefox") + "/" + c.folder;
            EXPECT_EQ(folder.string(), expected) << c.ini;
        }
    }
}

TEST_F(ProxyDiscoveryTest, NoProxyModePassesTheServerThrough)
{
    Singleton<Preferences>::inst()->use_proxy = 0;
    Proxy& proxy = *Singleton<Proxy>::inst();
    proxy.update();
    std::string host = "store.example", service = "http";
    proxy.goToReachablePoint(host, service);
    EXPECT_EQ(host, "store.example");
    EXPECT_EQ(service, "http");
    EXPECT_EQ(proxy.settings().port, 8080);
}

TEST_F(ProxyDiscoveryTest, FetchesThroughTinyproxyFromEachSource)
{
    Tinyproxy tinyproxy(m_root);
    const int port = tinyproxy.port();
    ASSERT_GT(port, 0) << "tinyproxy did not start";
    const std::string address = tinyproxy.url();

    // The environment (GIO, else the variable itself).
    setenv("http_proxy", address.c_str(), 1);
    useAutomaticProxy();
    ASSERT_TRUE(Singleton<Proxy>::inst()->settings().active);
    expectFetchThroughTinyproxy();
    unsetenv("http_proxy");

    // KDE's settings.
    writeFile(".config/kioslaverc",
              "[Proxy Settings]\nProxyType=1\nhttpProxy=http://127.0.0.1 " + std::to_string(port) + "\n");
    useAutomaticProxy();
    ASSERT_TRUE(Singleton<Proxy>::inst()->settings().active);
    expectFetchThroughTinyproxy();
    fs::remove(path(".config/kioslaverc"));

    // Firefox's manual setting.
    writeFile(".mozilla/firefox/profiles.ini", "[Profile0]\nName=default\nIsRelative=1\nPath=p.default\n");
    writeFile(".mozilla/firefox/p.default/prefs.js",
              "user_pref(\"network.proxy.http\", \"127.0.0.1\");\nuser_pref(\"network.proxy.http_port\", " +
                  std::to_string(port) + ");\nuser_pref(\"network.proxy.type\", 1);\n");
    useAutomaticProxy();
    ASSERT_TRUE(Singleton<Proxy>::inst()->settings().active);
    expectFetchThroughTinyproxy();

    // Nothing configured anywhere: straight to the server.
    fs::remove_all(path(".mozilla"));
    useAutomaticProxy();
    EXPECT_FALSE(Singleton<Proxy>::inst()->settings().active);
}

}  // namespace
