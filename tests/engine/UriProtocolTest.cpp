// Store links reach the program: the desktop entry and default handler, and the
// first-launch edits of Firefox's profile files.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "desktop/UriProtocol.h"
#include "support/Sandbox.h"

namespace fs = boost::filesystem;

extern char** environ;

namespace {

const std::string kRdf = "<?xml version=\"1.0\"?>\n"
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
    const std::string block = "  <RDF:Description RDF:about=\"urn:scheme:varlo\"\n"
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
    std::string on = "// a\n" + key + "true);\nuser_pref(\"x\", true);\n";
    ASSERT_TRUE(confirmPrefsJs(on));
    EXPECT_EQ(on, "// a\n" + key + "false);\nuser_pref(\"x\", true);\n");
    std::string off = key + "false);\nuser_pref(\"x\", true);\n";
    const std::string before = off;
    EXPECT_FALSE(confirmPrefsJs(off));
    EXPECT_EQ(off, before);
    std::string none = "user_pref(\"x\", 1);\n";
    ASSERT_TRUE(confirmPrefsJs(none));
    EXPECT_EQ(none, "user_pref(\"x\", 1);\n" + key + "false);\n");
}

// prefs.js is read by a tokenizer of its own: a key named in a comment or inside
// another preference's string is not the preference; the last statement for the
// key is the one Firefox applies; a file that is not exactly prefs.js stays.
TEST(UriProtocolTest, PrefsJsEditedOnlyWhereTheTokenizerFindsThePreference)
{
    const std::string key = "\"network.protocol-handler.warn-external.varlo\"";
    const std::string line = "user_pref(" + key + ", false);\n";
    struct Case
    {
        std::string in;
        std::string out;  // empty: unchanged
    };
    const Case cases[] = {
        {"// user_pref(" + key + ", true);\nuser_pref(\"x\", true);\n",
         "// user_pref(" + key + ", true);\nuser_pref(\"x\", true);\n" + line},
        {"/* " + key + " */ user_pref(\"x\", true);\n", "/* " + key + " */ user_pref(\"x\", true);\n" + line},
        {"# " + key + "\nuser_pref(\"x\", true);\n", "# " + key + "\nuser_pref(\"x\", true);\n" + line},
        {"user_pref(\"x\", \"a " + key.substr(1, key.size() - 2) + " b\");\nuser_pref(\"y\", true);",
         "user_pref(\"x\", \"a " + key.substr(1, key.size() - 2) + " b\");\nuser_pref(\"y\", true);\n" + line},
        {"user_pref(\"a\", 1);", "user_pref(\"a\", 1);\n" + line},  // no final line feed
        {"user_pref(" + key + " ,true ) ;\n", "user_pref(" + key + " ,false ) ;\n"},
        {"user_pref('network.protocol-handler.warn-external.\\x76arlo', true);\n",
         "user_pref('network.protocol-handler.warn-external.\\x76arlo', false);\n"},
        {"user_pref(" + key + ", true);\nuser_pref(" + key + ", false);\n", ""},
        {"user_pref(" + key + ", false);\nuser_pref(" + key + ", true);\n",
         "user_pref(" + key + ", false);\nuser_pref(" + key + ", false);\n"},
        {"user_pref(\"a\", 1)\n", ""},         // no ";"
        {"user_pref(\"a\", \"open);\n", ""},   // string never closed
        {"/* user_pref(\"a\", 1);\n", ""},     // comment never closed
        {"user_pref(\"a\", \"\\q\");\n", ""},  // unknown escape
        {"user_pref(\"a\", 1);\nwindow.close();\n", ""},
        {std::string("user_pref(\"a\", 1);\0\n", 20), ""},
    };
    for (const Case& c : cases)
    {
        std::string text = c.in;
        EXPECT_EQ(confirmPrefsJs(text), !c.out.empty()) << c.in;
        EXPECT_EQ(text, c.out.empty() ? c.in : c.out) << c.in;
    }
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
        // Strict JSON only, and names compared as a reader decodes them.
        {"{\"a\":01}", ""},
        {"{\"a\":-01}", ""},
        {"{\"a\":0,\"b\":-0.5e-3}", "{\"schemes\":{\"varlo\":{\"action\":4,\"ask\":false}},\"a\":0,\"b\":-0.5e-3}"},
        // A name given twice: the last one is the one Firefox reads, and the one edited.
        {"{\"schemes\":{},\"schemes\":{\"mailto\":{}}}",
         "{\"schemes\":{},\"schemes\":{\"varlo\":{\"action\":4,\"ask\":false},\"mailto\":{}}}"},
        {"{\"schemes\":{\"varlo\":{},\"varlo\":{}}}",
         "{\"schemes\":{\"varlo\":{},\"varlo\":{\"action\":4,\"ask\":false}}}"},
        {"{\"schemes\":{\"varlo\":{},\"varlo\":{\"action\":4,\"ask\":false}}}", ""},
        {"{\"schemes\":{\"varlo\":{\"action\":4,\"ask\":false},\"varlo\":{\"action\":2}}}",
         "{\"schemes\":{\"varlo\":{\"action\":4,\"ask\":false},\"varlo\":{\"action\":4,\"ask\":false}}}"},
        {"{\"sch\\u0065mes\":{\"mailto\":{}}}",
         "{\"sch\\u0065mes\":{\"varlo\":{\"action\":4,\"ask\":false},\"mailto\":{}}}"},
        {"{\"schemes\":{\"v\\u0061rlo\":{\"action\":1}}}",
         "{\"schemes\":{\"v\\u0061rlo\":{\"action\":4,\"ask\":false}}}"},
        {"{\"schemes\":{\"varlo\":{\"action\":4,\"ask\":false},\"v\\u0061rlo\":{}}}",
         "{\"schemes\":{\"varlo\":{\"action\":4,\"ask\":false},\"v\\u0061rlo\":{\"action\":4,\"ask\":false}}}"},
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
              "Comment=Téléchargement des achats de la boutique Varlo\nTryExec=/opt/Var lo/varlo\n"
              "Exec=\"/opt/Var lo/varlo\" %U\n"
              "Terminal=false\nNoDisplay=true\n"
              "MimeType=x-scheme-handler/varlo;application/x-varlo-order;text/x-varlo-order;\n"
              "X-Varlo-Generated=true\n");
    const std::string odd = desktopEntryText("/a\"b$c`d\\e%f/varlo");
    EXPECT_NE(odd.find("Exec=\"/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f/varlo\" %U\n"), std::string::npos) << odd;
    EXPECT_EQ(desktopEntryText("/a\nb/varlo"), "");
}

// What a file manager hands over through %U: local files only.
TEST(UriProtocolTest, FileAddressesOfTheDesktopEntryBecomePaths)
{
    const std::pair<const char*, const char*> cases[] = {
        {"file:///home/anne/Bureau/commande%20A.vlo", "/home/anne/Bureau/commande A.vlo"},
        {"file:///home/anne/%C3%89t%C3%A9.vlot", "/home/anne/Été.vlot"},
        {"file://localhost/tmp/a.vlo", "/tmp/a.vlo"},
        {"file://autre.example/tmp/a.vlo", ""},  // another machine's file
        {"file:///tmp/a%00b.vlo", ""},           // a NUL in the path
        {"file:tmp/a.vlo", ""},
        {"http://example.com/a.vlo", ""},
        {"varlo:download:vlo:A:B", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(localFileOfUri(c.first), c.second) << c.first;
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

// mimeapps.list is another program's key file: whatever it holds, start-up goes
// on; a choice the user made in any legal spelling is kept; a file GLib cannot
// read stays byte for byte.
TEST(UriProtocolTest, MimeappsReadAsAKeyFile)
{
    const std::string ours = "x-scheme-handler/varlo=varlo.desktop\n";
    struct Case
    {
        std::string in;
        std::string out;  // empty: unchanged
    };
    const Case cases[] = {
        {"\n", "\n[Default Applications]\n" + ours},  // what "echo > mimeapps.list" writes
        {"\n\n", "\n\n[Default Applications]\n" + ours},
        {"[Default Applications]\ntext/html=b.desktop", "[Default Applications]\ntext/html=b.desktop\n" + ours},
        {"# mine\n[Added Associations]\na/b=c.desktop;", "# mine\n[Added Associations]\na/b=c.desktop;\n"
                                                         "[Default Applications]\n" +
                                                             ours},
        {"[Default Applications]\nx-scheme-handler/varlo = other.desktop\n", ""},
        {"[Default Applications]\n  x-scheme-handler/varlo\t=other.desktop\n", ""},
        {"[Default Applications]\nx-scheme-handler/varlo=\n", ""},
        {"[Default Applications]\na=b\n[Default Applications]\nx-scheme-handler/varlo=mine.desktop\n", ""},
        {"not a key file\n", ""},
        {"[Default Applications\n", ""},
        {"[Default Applications]\ntext/html\n", ""},
    };
    for (const Case& c : cases)
    {
        std::string text = c.in;
        EXPECT_EQ(setDefaultSchemeHandler(text), !c.out.empty()) << c.in;
        EXPECT_EQ(text, c.out.empty() ? c.in : c.out) << c.in;
    }
}

// The defaults the per-user entry takes in mimeapps.list.
const char* const kOurDefaults = "[Default Applications]\nx-scheme-handler/varlo=varlo.desktop\n"
                                 "application/x-varlo-order=varlo.desktop\ntext/x-varlo-order=varlo.desktop\n";

class UriRegistrationTest : public Sandbox
{
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        // The installed entries are the sandbox's own.
        setenv("XDG_DATA_DIRS", path("usr/share").c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override
    {
        // The MIME database tool works in the sandbox: it ends before the sandbox goes.
        EXPECT_TRUE(waitForMimeDatabaseUpdates(60000));
        unsetenv("XDG_DATA_DIRS");
        Sandbox::TearDown();
    }

    // A Firefox profile as Firefox 120 writes it; the profile folder's path.
    std::string firefoxProfile()
    {
        writeFile(".mozilla/firefox/profiles.ini",
                  "[Profile0]\nName=default-release\nIsRelative=1\nPath=abcd.default-release\nDefault=1\n");
        return ".mozilla/firefox/abcd.default-release/";
    }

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
    EXPECT_NE(readFile(".local/share/applications/varlo.desktop").find("Exec=/opt/varlo/varlo %U\n"),
              std::string::npos);
    EXPECT_EQ(run({"xdg-mime", "query", "default", "x-scheme-handler/varlo"}), "varlo.desktop\n");
    // Registering again keeps a single line each.
    ASSERT_TRUE(registerApp("/opt/varlo/varlo"));
    EXPECT_EQ(readFile(".config/mimeapps.list"), kOurDefaults);
}

// Order files open with the program from a file manager: their types are the
// desktop's once registered (GLib's reading of the database, as GNOME's xdg-mime
// asks gio), and the program's entry is their default.
TEST_F(UriRegistrationTest, OrderFilesGetTheirTypeAndOpenWithTheProgram)
{
    if (run({"sh", "-c", "command -v update-mime-database"}).empty())
        GTEST_SKIP() << "update-mime-database (shared-mime-info) is not installed";
    const std::string compressed = writeFile("Bureau/commande", std::string("\x78\x9c\x8b\x4e\xce\xcf", 6));
    writeFile("Bureau/commande.vlo", std::string("\x78\x9c\x8b\x4e\xce\xcf", 6));
    writeFile("Bureau/commande.vlot", "[commande]\nnumero=5\n");
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    const auto filetype = [this](const std::string& file) {
        return run({"xdg-mime", "query", "filetype", path(file)});
    };
    EXPECT_NE(filetype("Bureau/commande.vlo"), "application/x-varlo-order\n");
    ASSERT_TRUE(registerApp("/opt/varlo/varlo"));
    EXPECT_NE(readFile(".local/share/mime/packages/varlo.xml").find("<glob pattern=\"*.vlo\"/>"), std::string::npos);
    // update-mime-database runs beside the program.
    ASSERT_TRUE(waitForMimeDatabaseUpdates(60000));
    EXPECT_EQ(filetype("Bureau/commande.vlo"), "application/x-varlo-order\n");
    EXPECT_EQ(filetype("Bureau/commande.vlot"), "text/x-varlo-order\n");
    EXPECT_EQ(filetype("Bureau/commande"), "application/x-varlo-order\n") << compressed;  // the zlib magic
    EXPECT_EQ(run({"xdg-mime", "query", "default", "application/x-varlo-order"}), "varlo.desktop\n");
    EXPECT_EQ(run({"xdg-mime", "query", "default", "text/x-varlo-order"}), "varlo.desktop\n");
    unsetenv("XDG_CURRENT_DESKTOP");

    // A file of that name that is not ours stays; ours goes once a package takes over.
    const std::string own = "<?xml version=\"1.0\"?>\n<mime-info/>\n";
    writeFile(".local/share/mime/packages/varlo.xml", own);
    EXPECT_FALSE(installOrderMimeTypes(true));
    EXPECT_FALSE(installOrderMimeTypes(false));
    EXPECT_EQ(readFile(".local/share/mime/packages/varlo.xml"), own);
    fs::remove(path(".local/share/mime/packages/varlo.xml"));
    EXPECT_TRUE(installOrderMimeTypes(true));
    writeFile("usr/share/applications/varlo.desktop",
              "[Desktop Entry]\nType=Application\nName=Downloader Varlo\nExec=varlo %U\nIcon=varlo\n"
              "MimeType=x-scheme-handler/varlo;application/x-varlo-order;\n");
    ASSERT_TRUE(registerApp("/opt/varlo/varlo"));
    EXPECT_FALSE(fs::exists(path(".local/share/mime/packages/varlo.xml")));
    ASSERT_TRUE(waitForMimeDatabaseUpdates(60000));
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    EXPECT_NE(filetype("Bureau/commande.vlot"), "text/x-varlo-order\n");
    unsetenv("XDG_CURRENT_DESKTOP");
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

// The edits replace a file the way its owner expects: a link stays a link and its
// target gets the new text, the mode stays, no temporary file is left, and a file
// that is not a regular one (a FIFO) is neither waited on nor replaced.
TEST_F(UriRegistrationTest, FirefoxFilesReplacedInOneStepKeepingLinkAndMode)
{
    const std::string profile = firefoxProfile();
    const std::string real = writeFile("dotfiles/prefs.js", "user_pref(\"a\", 1);\n");
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    fs::create_directories(path(profile));
    fs::create_symlink(real, path(profile + "prefs.js"));
    writeFile(profile + "handlers.json", "{\"schemes\":{}}");
    ASSERT_EQ(chmod(path(profile + "handlers.json").c_str(), 0604), 0);
    ASSERT_EQ(mkfifo(path(profile + "mimeTypes.rdf").c_str(), 0600), 0);

    checkFirefoxProtocolConfirm();

    EXPECT_TRUE(fs::is_symlink(path(profile + "prefs.js")));
    EXPECT_EQ(readFile("dotfiles/prefs.js"),
              "user_pref(\"a\", 1);\nuser_pref(\"network.protocol-handler.warn-external.varlo\", false);\n");
    struct stat info;
    ASSERT_EQ(stat(real.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    ASSERT_EQ(stat(path(profile + "handlers.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_EQ(readFile(profile + "handlers.json"), "{\"schemes\":{\"varlo\":{\"action\":4,\"ask\":false}}}");
    ASSERT_EQ(lstat(path(profile + "mimeTypes.rdf").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    for (const std::string& folder : {path(profile), path("dotfiles")})
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().find("varlo"), std::string::npos) << entry.path();
}

// mimeapps.list holding a lone line feed ended every start before; a file we
// cannot read exactly is left alone, and registration still succeeds.
TEST_F(UriRegistrationTest, NoMimeappsContentStopsRegistration)
{
    const std::string cases[] = {"\n", "[Default Applications\n", "\xff\xfe[\n"};
    for (const std::string& content : cases)
    {
        writeFile(".config/mimeapps.list", content);
        EXPECT_TRUE(registerApp("/opt/varlo/varlo"));
        const std::string after = readFile(".config/mimeapps.list");
        if (content == "\n")
            EXPECT_EQ(after, std::string("\n") + kOurDefaults);
        else
            EXPECT_EQ(after, content);
    }
    fs::remove(path(".config/mimeapps.list"));
    ASSERT_EQ(mkfifo(path(".config/mimeapps.list").c_str(), 0600), 0);
    EXPECT_TRUE(registerApp("/opt/varlo/varlo"));
    EXPECT_FALSE(fs::is_regular_file(path(".config/mimeapps.list")));
}

// An installed entry for the scheme is used as it is: no per-user entry with its
// id hides it from menus (one left by an earlier start is removed), and the
// default handler names it. Only a per-user copy of the program (self-update)
// gets a per-user entry then, visible like the one it stands for, with TryExec.
TEST_F(UriRegistrationTest, InstalledEntryIsNeverShadowed)
{
    const std::string perUser = ".local/share/applications/varlo.desktop";
    writeFile("usr/share/applications/varlo.desktop",
              "[Desktop Entry]\nType=Application\nName=Downloader Varlo\nExec=varlo %u\nIcon=varlo\n"
              "MimeType=x-scheme-handler/varlo;\n");
    writeFile(perUser, "[Desktop Entry]\nType=Application\nName=Downloader Varlo\n"
                       "Comment=Téléchargement des achats de la boutique Varlo\nExec=/opt/varlo/varlo %u\n"
                       "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/varlo;\n");
    ASSERT_TRUE(registerApp("/opt/varlo/varlo"));
    EXPECT_FALSE(fs::exists(path(perUser)));
    EXPECT_EQ(readFile(".config/mimeapps.list"), "[Default Applications]\nx-scheme-handler/varlo=varlo.desktop\n");

    ASSERT_TRUE(registerApp("/home/u/.local/share/varlo/app/current/varlo", true));
    const std::string entry = readFile(perUser);
    EXPECT_NE(entry.find("\nTryExec=/home/u/.local/share/varlo/app/current/varlo\n"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("NoDisplay"), std::string::npos) << entry;

    // A user's own per-user entry of that name is theirs: never rewritten or removed.
    const std::string own = "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine %u\n";
    writeFile(perUser, own);
    registerApp("/opt/varlo/varlo");
    registerApp("/opt/varlo/varlo", true);
    EXPECT_EQ(readFile(perUser), own);
}

// Without an installed entry the per-user one is written, hidden from menus (it
// stands for no menu item), with TryExec so that it dies with the program.
TEST_F(UriRegistrationTest, WithoutInstalledEntryThePerUserOneHandlesLinks)
{
    writeFile("usr/share/applications/other.desktop",
              "[Desktop Entry]\nType=Application\nName=Other\nExec=other\nMimeType=text/plain;\n");
    writeFile("usr/share/applications/hidden.desktop",
              "[Desktop Entry]\nType=Application\nName=Gone\nExec=gone\nHidden=true\n"
              "MimeType=x-scheme-handler/varlo;\n");
    ASSERT_TRUE(registerApp("/opt/varlo/varlo"));
    const std::string entry = readFile(".local/share/applications/varlo.desktop");
    EXPECT_NE(entry.find("\nTryExec=/opt/varlo/varlo\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nNoDisplay=true\n"), std::string::npos) << entry;
    EXPECT_EQ(readFile(".config/mimeapps.list"), kOurDefaults);
}

}  // namespace
