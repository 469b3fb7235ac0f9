// Store links reach the program: the desktop entry and default handler, and the
// first-launch edits of Firefox's profile files.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "desktop/UriProtocol.h"
#include "support/Sandbox.h"

namespace fs = boost::filesystem;

extern char** environ;

namespace {

const std::string kRdf =
    "<?xml version=\"1.0\"?>\n"
    "<RDF:RDF xmlns:NC=\"http://home.netscape.com/NC-rdf#\">\n"
    "  <RDF:Seq RDF:about=\"urn:schemes:root\">\n"
    "    <RDF:li RDF:resource=\"urn:scheme:mailto\"/>\n"
    "  </RDF:Seq>\n"
    "  <RDF:Description RDF:about=\"urn:scheme:mailto\" NC:value=\"mailto\"/>\n"
    "</RDF:RDF>\n";

TEST(UriProtocolTest, MimeTypesGetsTheSchemeBlockAndListEntryOnce)
{
    std::string rdf = kRdf;
    ASSERT_TRUE(confirmMimeTypesRdf(rdf));
    const std::string block =
        "  <RDF:Description RDF:about=\"urn:scheme:varlo\"\n"
        "                 NC:value=\"varlo\">\n"
        "    <NC:handlerProp RDF:resource=\"urn:scheme:handler:varlo\"/>\n"
        "  </RDF:Description>\n"
        "  <RDF:Description RDF:about=\"urn:scheme:handler:varlo\"\n"
        "                   NC:useSystemDefault=\"true\"\n"
        "                   NC:alwaysAsk=\"false\" />\n";
    EXPECT_EQ(block.size(), 311u);
    const std::string entry = "  <RDF:li RDF:resource=\"urn:scheme:varlo\"/>\n  ";
    EXPECT_EQ(entry.size(), 46u);
    std::string expected = kRdf;
    expected.insert(expected.find("</RDF:RDF>"), block);
    expected.insert(expected.find("</RDF:Seq>"), entry);
    EXPECT_EQ(rdf, expected);
    // A second first launch finds the handler and changes nothing more.
    EXPECT_FALSE(confirmMimeTypesRdf(rdf));
    EXPECT_EQ(rdf, expected);
}

TEST(UriProtocolTest, OnlyTheHandlersOwnAlwaysAskIsTurnedOff)
{
    std::string own = "<RDF:Description RDF:about=\"urn:scheme:handler:varlo\" NC:alwaysAsk=\"true\" />\n</RDF:RDF>";
    ASSERT_TRUE(confirmMimeTypesRdf(own));
    EXPECT_EQ(own, "<RDF:Description RDF:about=\"urn:scheme:handler:varlo\" NC:alwaysAsk=\"false\" />\n</RDF:RDF>");

    const std::string later = "<RDF:Description RDF:about=\"urn:scheme:handler:varlo\" />\n"
                              "<RDF:Description RDF:about=\"x\" NC:alwaysAsk=\"true\" />\n";
    std::string text = later;
    EXPECT_FALSE(confirmMimeTypesRdf(text));
    EXPECT_EQ(text, later);
    // The scheme without its handler, or no anchors: left alone.
    std::string schemeOnly = "<RDF:Seq RDF:about=\"urn:schemes:root\"></RDF:Seq><X RDF:about=\"urn:scheme:varlo\"/>"
                             "</RDF:RDF>";
    EXPECT_FALSE(confirmMimeTypesRdf(schemeOnly));
    std::string noAnchors = "<RDF:RDF></RDF:RDF>";
    EXPECT_FALSE(confirmMimeTypesRdf(noAnchors));
}

TEST(UriProtocolTest, PrefsJsWarningTurnedOffOrAppended)
{
    const std::string key = "user_pref(\"network.protocol-handler.warn-external.varlo\", ";
    std::string on = "a\n" + key + "true);\nuser_pref(\"x\", true);\n";
    ASSERT_TRUE(confirmPrefsJs(on));
    EXPECT_EQ(on, "a\n" + key + "false);\nuser_pref(\"x\", true);\n");
    std::string off = key + "false);\nuser_pref(\"x\", true);\n";
    const std::string before = off;
    EXPECT_FALSE(confirmPrefsJs(off));
    EXPECT_EQ(off, before);
    std::string none = "user_pref(\"x\", 1);\n";
    ASSERT_TRUE(confirmPrefsJs(none));
    EXPECT_EQ(none, "user_pref(\"x\", 1);\n" + key + "false);\n");
}

TEST(UriProtocolTest, HandlersJsonKeepsEveryOtherEntry)
{
    struct Case
    {
        std::string in;
        std::string out;  // empty: unchanged
    };
    const Case cases[] = {
        {"{\"defaultHandlersVersion\":{\"fr\":3},\"schemes\":{\"mailto\":{\"action\":4}}}",
         "{\"defaultHandlersVersion\":{\"fr\":3},\"schemes\":{\"varlo\":{\"action\":4,\"ask\":false},"
         "\"mailto\":{\"action\":4}}}"},
        {"{\"mimeTypes\":{}}", "{\"schemes\":{\"varlo\":{\"action\":4,\"ask\":false}},\"mimeTypes\":{}}"},
        {" { } ", " {\"schemes\":{\"varlo\":{\"action\":4,\"ask\":false}} } "},
        {"{\"schemes\":{\"varlo\":{\"action\":1,\"ask\":true},\"irc\":[1,2.5e3,null]}}",
         "{\"schemes\":{\"varlo\":{\"action\":4,\"ask\":false},\"irc\":[1,2.5e3,null]}}"},
        {"{\"schemes\":{\"varlo\":{\"action\":4,\"ask\":false}}}", ""},
        {"{\"schemes\":{\"mailto\":{}},}", ""},  // not JSON: left alone
        {"{\"schemes\":[]}", ""},
        {"[1]", ""},
        {"{\"a\":\"\\u00e9\\\"}\"}", "{\"schemes\":{\"varlo\":{\"action\":4,\"ask\":false}},\"a\":\"\\u00e9\\\"}\"}"},
    };
    for (const Case& c : cases)
    {
        std::string text = c.in;
        EXPECT_EQ(confirmHandlersJson(text), !c.out.empty()) << c.in;
        EXPECT_EQ(text, c.out.empty() ? c.in : c.out) << c.in;
    }
}

TEST(UriProtocolTest, DesktopEntryQuotesTheExecutable)
{
    EXPECT_EQ(desktopEntryText("/opt/Var lo/varlo"),
              "[Desktop Entry]\nType=Application\nName=Downloader Varlo\n"
              "Comment=Téléchargement des achats de la boutique Varlo\nExec=\"/opt/Var lo/varlo\" %u\n"
              "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/varlo;\n");
    const std::string odd = desktopEntryText("/a\"b$c`d\\e%f/varlo");
    EXPECT_NE(odd.find("Exec=\"/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f/varlo\" %u\n"), std::string::npos) << odd;
    EXPECT_EQ(desktopEntryText("/a\nb/varlo"), "");
}

TEST(UriProtocolTest, DefaultHandlerSetUnlessAnotherIsChosen)
{
    std::string empty;
    ASSERT_TRUE(setDefaultSchemeHandler(empty));
    EXPECT_EQ(empty, "[Default Applications]\nx-scheme-handler/varlo=varlo.desktop\n");

    std::string other = "[Added Associations]\ntext/html=a.desktop;\n\n[Default Applications]\ntext/html=b.desktop\n"
                        "[Removed Associations]\n";
    ASSERT_TRUE(setDefaultSchemeHandler(other));
    EXPECT_EQ(other, "[Added Associations]\ntext/html=a.desktop;\n\n[Default Applications]\ntext/html=b.desktop\n"
                     "x-scheme-handler/varlo=varlo.desktop\n[Removed Associations]\n");

    std::string chosen = "[Default Applications]\nx-scheme-handler/varlo=other.desktop\n";
    EXPECT_FALSE(setDefaultSchemeHandler(chosen));
}

class UriRegistrationTest : public Sandbox
{
protected:
    // Runs a program with HOME set to the sandbox; its standard output.
    std::string run(const std::vector<std::string>& argv)
    {
        const std::string out = path("out.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        waitpid(pid, &status, 0);
        return readWholeFile(out);
    }
};

TEST_F(UriRegistrationTest, DesktopKnowsTheHandler)
{
    unsetenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(registerApp("/opt/varlo/varlo"));
    EXPECT_NE(readFile(".local/share/applications/varlo.desktop").find("Exec=/opt/varlo/varlo %u\n"),
              std::string::npos);
    EXPECT_EQ(run({"xdg-mime", "query", "default", "x-scheme-handler/varlo"}), "varlo.desktop\n");
    // Registering again keeps a single line.
    ASSERT_TRUE(registerApp("/opt/varlo/varlo"));
    EXPECT_EQ(readFile(".config/mimeapps.list"), "[Default Applications]\nx-scheme-handler/varlo=varlo.desktop\n");
}

TEST_F(UriRegistrationTest, FirstLaunchEditsTheDefaultFirefoxProfile)
{
    writeFile(".mozilla/firefox/profiles.ini",
              "[Install4F96D1932A9F858E]\nDefault=abcd.default-release\nLocked=1\n\n"
              "[Profile1]\nName=default\nIsRelative=1\nPath=old.default\n\n"
              "[Profile0]\nName=default-release\nIsRelative=1\nPath=abcd.default-release\nDefault=1\n");
    writeFile(".mozilla/firefox/abcd.default-release/mimeTypes.rdf", kRdf);
    writeFile(".mozilla/firefox/abcd.default-release/prefs.js", "user_pref(\"a\", 1);\n");
    writeFile(".mozilla/firefox/abcd.default-release/handlers.json", "{\"schemes\":{}}");
    checkFirefoxProtocolConfirm();
    const std::string profile = ".mozilla/firefox/abcd.default-release/";
    EXPECT_NE(readFile(profile + "mimeTypes.rdf").find("urn:scheme:handler:varlo"), std::string::npos);
    EXPECT_EQ(readFile(profile + "prefs.js"),
              "user_pref(\"a\", 1);\nuser_pref(\"network.protocol-handler.warn-external.varlo\", false);\n");
    EXPECT_EQ(readFile(profile + "handlers.json"), "{\"schemes\":{\"varlo\":{\"action\":4,\"ask\":false}}}");
    EXPECT_FALSE(fs::exists(path(".mozilla/firefox/old.default")));
}

}  // namespace
