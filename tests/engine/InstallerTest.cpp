// The per-user installation of signed update packages: signature first, then a
// clean unpack into a fresh folder, the version folder and the switch of `current`.
#include "app/Installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <sodium.h>

#include "support/Sandbox.h"

namespace fs = boost::filesystem;

namespace {

struct Entry
{
    std::string path;
    char type;            // 'f' file, 'd' folder, 'l' symbolic link, 'h' hard link
    std::string content;  // file content, or link target
    int mode = 0755;
};

// A .tar.gz of the entries, written with libarchive (so that hostile names can be made).
std::string makePackage(const std::vector<Entry>& entries)
{
    std::vector<char> buffer(1 << 20);
    size_t used = 0;
    archive* out = archive_write_new();
    archive_write_add_filter_gzip(out);
    archive_write_set_format_pax_restricted(out);
    archive_write_open_memory(out, buffer.data(), buffer.size(), &used);
    for (const Entry& e : entries)
    {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, e.mode);
        if (e.type == 'f')
        {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        }
        else if (e.type == 'd')
            archive_entry_set_filetype(entry, AE_IFDIR);
        else if (e.type == 'l')
        {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.c_str());
        }
        else
        {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.content.c_str());
        }
        archive_write_header(out, entry);
        if (e.type == 'f')
            archive_write_data(out, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(out);
    archive_write_free(out);
    return std::string(buffer.data(), used);
}

std::vector<Entry> goodEntries(const std::string& top = "varlo-1.4.5")
{
    return {{top, 'd', ""},
            {top + "/varlo", 'f', "#!/bin/sh\necho new\n", 0755},
            {top + "/ressources", 'd', ""},
            {top + "/ressources/accueil.html", 'f', "<html>1.4.5</html>", 0644}};
}

// The good package with the entries added after it.
std::vector<Entry> with(const std::vector<Entry>& extra)
{
    std::vector<Entry> entries = goodEntries();
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

// A package the installer must refuse, and a word of the reason it gives.
struct RefusedPackage
{
    const char* name;
    std::vector<Entry> entries;
    const char* reason;
};

struct KeyPair
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    KeyPair() { crypto_sign_keypair(publicKey, secretKey); }
    std::string publicHex() const
    {
        char text[2 * sizeof publicKey + 1];
        return sodium_bin2hex(text, sizeof text, publicKey, sizeof publicKey);
    }
    std::string sign(const std::string& bytes) const
    {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                             secretKey);
        return std::string(reinterpret_cast<char*>(signature), sizeof signature);
    }
};

std::set<std::string> listing(const std::string& folder)
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

}  // namespace

class InstallerTest : public Sandbox
{
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        ASSERT_GE(sodium_init(), 0);
        m_installRoot = path("home/.local/share/varlo/app");
        // The version in use: 1.4.4, current.
        writeFile("home/.local/share/varlo/app/1.4.4/varlo", "old");
        writeFile("home/.local/share/varlo/app/1.4.4/ressources/accueil.html", "<html>1.4.4</html>");
        ASSERT_EQ(symlink("1.4.4", (m_installRoot + "/current").c_str()), 0);
    }

    bool install(const std::string& package, const std::string& signature, std::string& why,
                 const std::string& version = "1.4.5", const std::string& runningFolder = "")
    {
        const std::string file = writeFile("download.tmp", package);
        Installer installer(m_installRoot, m_key.publicHex(), runningFolder);
        return installer.install(file, signature, version, why);
    }

    // The previous install is as it was and nothing else was left in the root, nor
    // beside it.
    void expectUntouched()
    {
        EXPECT_EQ(listing(m_installRoot), (std::set<std::string>{"1.4.4", "current"}));
        EXPECT_EQ(fs::read_symlink(m_installRoot + "/current").string(), "1.4.4");
        EXPECT_EQ(readFile("home/.local/share/varlo/app/current/varlo"), "old");
        EXPECT_EQ(listing(m_installRoot + "/1.4.4"), (std::set<std::string>{"varlo", "ressources"}));
        EXPECT_EQ(listing(path("home/.local/share/varlo")), std::set<std::string>{"app"});
        EXPECT_EQ(listing(path("")), (std::set<std::string>{"home", "download.tmp"}));
    }

    std::string m_installRoot;
    KeyPair m_key;
};

TEST_F(InstallerTest, SignedPackageBecomesCurrent)
{
    const std::string package = makePackage(goodEntries());
    std::string why;
    ASSERT_TRUE(install(package, m_key.sign(package), why)) << why;
    EXPECT_EQ(listing(m_installRoot), (std::set<std::string>{"1.4.4", "1.4.5", "current"}));
    EXPECT_EQ(fs::read_symlink(m_installRoot + "/current").string(), "1.4.5");
    EXPECT_EQ(readFile("home/.local/share/varlo/app/current/ressources/accueil.html"), "<html>1.4.5</html>");
    struct stat info;
    ASSERT_EQ(stat((m_installRoot + "/current/varlo").c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);
    EXPECT_EQ(Installer(m_installRoot, "").currentExecutable(), m_installRoot + "/current/varlo");

    // The same version again (the store may offer the running one): replaced whole.
    std::vector<Entry> again = goodEntries();
    again[3].content = "<html>again</html>";
    const std::string second = makePackage(again);
    ASSERT_TRUE(install(second, m_key.sign(second), why)) << why;
    EXPECT_EQ(readFile("home/.local/share/varlo/app/1.4.5/ressources/accueil.html"), "<html>again</html>");
    EXPECT_EQ(listing(m_installRoot), (std::set<std::string>{"1.4.4", "1.4.5", "current"}));
}

TEST_F(InstallerTest, BadSignaturesInstallNothing)
{
    const std::string package = makePackage(goodEntries());
    std::string tampered = package;
    tampered[tampered.size() / 2] ^= 0x01;
    const KeyPair otherKey;
    struct Case
    {
        const char* name;
        std::string package;
        std::string signature;
    };
    const Case cases[] = {
        {"one byte changed", tampered, m_key.sign(package)},
        {"signed by another key", package, otherKey.sign(package)},
        {"no signature", package, ""},
        {"short signature", package, m_key.sign(package).substr(0, 63)},
        {"long signature", package, m_key.sign(package) + "x"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_FALSE(install(c.package, c.signature, why));
        EXPECT_NE(why.find("signature"), std::string::npos) << why;
        expectUntouched();
    }
}

TEST_F(InstallerTest, HostileOrBrokenPackagesInstallNothing)
{
    const std::string top = "varlo-1.4.5";
    const RefusedPackage cases[] = {
        {"parent entry", with({{top + "/../../evil", 'f', "x"}}), "outside"},
        {"parent entry first", {{"../evil", 'f', "x"}}, "outside"},
        {"absolute entry", with({{"/tmp/varlo-installer-evil", 'f', "x"}}), "outside"},
        {"link out by parents", with({{top + "/ressources/up", 'l', "../../.."}}), "link"},
        {"link to an absolute path", with({{top + "/etc", 'l', "/etc"}}), "link"},
        {"hard link out", with({{top + "/pw", 'h', "../etc/passwd"}}), "link"},
        {"second top folder", with({{"other/file", 'f', "x"}}), "top folder"},
        {"no program", {{top, 'd', ""}, {top + "/ressources", 'd', ""}}, "varlo"},
        {"program not executable",
         {{top + "/varlo", 'f', "x", 0644}, {top + "/ressources/a", 'f', "x", 0644}},
         "varlo"},
        {"no ressources", {{top + "/varlo", 'f', "x"}}, "ressources"},
        {"program is a link", {{top + "/varlo", 'l', "ressources/a"}, {top + "/ressources/a", 'f', "x"}}, "varlo"},
    };
    for (const RefusedPackage& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string package = makePackage(c.entries);
        std::string why;
        EXPECT_FALSE(install(package, m_key.sign(package), why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        expectUntouched();
        EXPECT_FALSE(fs::exists("/tmp/varlo-installer-evil"));
    }

    // Signed bytes that are not a package at all, or a package cut short.
    const std::string package = makePackage(goodEntries());
    for (const std::string& bytes : {std::string("not a package"), package.substr(0, package.size() / 2)})
    {
        std::string why;
        EXPECT_FALSE(install(bytes, m_key.sign(bytes), why));
        expectUntouched();
    }
    // A version text that would be a path.
    std::string why;
    EXPECT_FALSE(install(package, m_key.sign(package), why, "../1.4.5"));
    expectUntouched();
}

TEST_F(InstallerTest, LinksInsideThePackageAreKept)
{
    std::vector<Entry> entries = goodEntries();
    entries.push_back({"varlo-1.4.5/ressources/index.html", 'l', "accueil.html"});
    entries.push_back({"varlo-1.4.5/ressources/same", 'l', "../ressources"});
    const std::string package = makePackage(entries);
    std::string why;
    ASSERT_TRUE(install(package, m_key.sign(package), why)) << why;
    EXPECT_EQ(readFile("home/.local/share/varlo/app/current/ressources/index.html"), "<html>1.4.5</html>");
}

TEST_F(InstallerTest, InstallRootReachedThroughASymlink)
{
    // Home folders often lie behind a system link (/home -> /var/home).
    fs::create_directories(path("real-home"));
    ASSERT_EQ(symlink(path("real-home").c_str(), path("linked-home").c_str()), 0);
    const std::string package = makePackage(goodEntries());
    const std::string file = writeFile("package.tmp", package);
    Installer installer(path("linked-home") + "/app", m_key.publicHex());
    std::string why;
    ASSERT_TRUE(installer.install(file, m_key.sign(package), "1.4.5", why)) << why;
    EXPECT_EQ(readFile("real-home/app/current/ressources/accueil.html"), "<html>1.4.5</html>");
}

// Links are followed through what is already unpacked, as the system would follow
// them: a chain of links each harmless on its own, a hard link through such a
// chain, and a link aimed through a name that a later entry makes a link.
TEST_F(InstallerTest, EscapesThroughLinksInstallNothing)
{
    const std::string v = "varlo-1.4.5";
    const RefusedPackage cases[] = {
        {"link chain then a file through it",
         with({{v + "/d", 'd', ""},
               {v + "/d/l", 'l', ".."},
               {v + "/f", 'l', "d/l/d/l/../../.."},
               {v + "/f/escaped.txt", 'f', "out"}}),
         "link"},
        {"hard link through the chain",
         with({{v + "/d", 'd', ""},
               {v + "/d/l", 'l', ".."},
               {v + "/f", 'l', "d/l/d/l/../../.."},
               {v + "/h", 'h', v + "/f/app/1.4.4/varlo"},
               {v + "/h", 'f', "overwritten"}}),
         "link"},
        {"link aimed through a name made a link later",
         with({{v + "/d", 'd', ""}, {v + "/d/l", 'l', ".."}, {v + "/a", 'l', "x/x/../.."}, {v + "/x", 'l', "d/l"}}),
         "link leaving"},
        {"file through a link that stays inside",
         with({{v + "/d", 'd', ""}, {v + "/d/l", 'l', ".."}, {v + "/d/l/ressources/x", 'f', "x"}}), "through a link"},
        {"hard link through a link that stays inside",
         with({{v + "/d", 'd', ""}, {v + "/d/l", 'l', ".."}, {v + "/h", 'h', v + "/d/l/varlo"}}), "hard link"},
        {"hard link to a link", with({{v + "/l", 'l', "varlo"}, {v + "/h", 'h', v + "/l"}}), "hard link"},
        {"hard link to a folder", with({{v + "/h", 'h', v + "/ressources"}}), "hard link"},
        {"hard link to a file not unpacked yet", with({{v + "/h", 'h', v + "/later"}, {v + "/later", 'f', "x"}}),
         "hard link"},
        {"entry given twice", with({{v + "/ressources/accueil.html", 'f', "again"}}), "twice"},
    };
    for (const RefusedPackage& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string package = makePackage(c.entries);
        std::string why;
        EXPECT_FALSE(install(package, m_key.sign(package), why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        expectUntouched();
    }
}

TEST_F(InstallerTest, PackageOfAnotherVersionOrUnpackingTooLargeInstallsNothing)
{
    struct Case
    {
        const char* name;
        std::vector<Entry> entries;
        const char* reason;
    };
    // 64 MiB of zeros pack into some 64 KiB: far beyond 16 times the package.
    std::vector<Entry> bomb = goodEntries();
    bomb.push_back({"varlo-1.4.5/ressources/zeros", 'f', std::string(64 << 20, '\0'), 0644});
    const RefusedPackage cases[] = {
        {"older version under the offered number", goodEntries("varlo-1.4.3"), "top folder"},
        {"top folder without version", goodEntries("varlo"), "top folder"},
        {"size bomb", bomb, "unpacks to more than"},
    };
    for (const RefusedPackage& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string package = makePackage(c.entries);
        ASSERT_LT(package.size(), 1u << 20);
        std::string why;
        EXPECT_FALSE(install(package, m_key.sign(package), why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        expectUntouched();
    }
}

TEST_F(InstallerTest, RunningVersionIsNeverReplaced)
{
    // The store offers again the version this program runs from.
    std::vector<Entry> entries = goodEntries("varlo-1.4.4");
    const std::string package = makePackage(entries);
    std::string why;
    EXPECT_FALSE(install(package, m_key.sign(package), why, "1.4.4", m_installRoot + "/1.4.4"));
    EXPECT_NE(why.find("running"), std::string::npos) << why;
    expectUntouched();
    // From elsewhere (a system install), the same version is replaced whole.
    ASSERT_TRUE(install(package, m_key.sign(package), why, "1.4.4", path("usr/bin"))) << why;
    EXPECT_EQ(readFile("home/.local/share/varlo/app/current/ressources/accueil.html"), "<html>1.4.5</html>");
}

TEST_F(InstallerTest, CurrentIsPutBackWhenTheNewVersionCannotStart)
{
    const std::string package = makePackage(goodEntries());
    const std::string file = writeFile("download.tmp", package);
    std::string why;
    {
        Installer installer(m_installRoot, m_key.publicHex(), "");
        ASSERT_TRUE(installer.install(file, m_key.sign(package), "1.4.5", why)) << why;
        ASSERT_EQ(fs::read_symlink(m_installRoot + "/current").string(), "1.4.5");
        ASSERT_TRUE(installer.restorePrevious(why)) << why;
        EXPECT_EQ(fs::read_symlink(m_installRoot + "/current").string(), "1.4.4");
        EXPECT_EQ(readFile("home/.local/share/varlo/app/current/varlo"), "old");
    }
    // The first self-update of a system install: there was no `current` to put back.
    fs::remove(m_installRoot + "/current");
    Installer installer(m_installRoot, m_key.publicHex(), "");
    ASSERT_TRUE(installer.install(file, m_key.sign(package), "1.4.5", why)) << why;
    ASSERT_TRUE(installer.restorePrevious(why)) << why;
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_installRoot + "/current")));
}

TEST_F(InstallerTest, LeftoversOfAnInterruptedInstallGoAtTheNextStart)
{
    writeFile("home/.local/share/varlo/app/.unpack-a1b2c3/varlo-1.4.5/varlo", "half");
    writeFile("home/.local/share/varlo/app/.unpack-d4e5f6/varlo-1.4.5.previous/varlo", "older");
    // A leftover link to a folder outside: the link goes, never what it names.
    writeFile("outside/keep.txt", "keep");
    fs::create_directories(m_installRoot + "/.unpack-g7h8i9");
    fs::create_directory_symlink(path("outside"), m_installRoot + "/.unpack-g7h8i9/varlo-1.4.5");
    fs::create_directory_symlink(path("outside"), m_installRoot + "/.unpack-linked");
    fs::create_symlink("1.4.5", m_installRoot + "/.current-4242");
    // A program that runs from such a folder keeps it.
    writeFile("home/.local/share/varlo/app/.unpack-running/varlo-1.4.5/varlo", "running");

    Installer(m_installRoot, m_key.publicHex(), m_installRoot + "/.unpack-running/varlo-1.4.5").removeLeftovers();

    EXPECT_EQ(listing(m_installRoot), (std::set<std::string>{"1.4.4", "current", ".unpack-running"}));
    EXPECT_EQ(fs::read_symlink(m_installRoot + "/current").string(), "1.4.4");
    EXPECT_EQ(readFile("outside/keep.txt"), "keep");
    EXPECT_EQ(readFile("home/.local/share/varlo/app/.unpack-running/varlo-1.4.5/varlo"), "running");
}

// Signed packages damaged before they were signed: cut at any length, or with a
// wrong CRC or length in the gzip trailer. Each is a failed install with its
// reason, never a crash, and nothing is written.
TEST_F(InstallerTest, CutOrBadCrcPackagesWithAValidSignatureInstallNothing)
{
    const std::string package = makePackage(goodEntries());
    ASSERT_GT(package.size(), 8u);
    std::vector<std::pair<std::string, std::string>> cases;
    for (size_t length = 0; length < package.size(); ++length)
        cases.emplace_back("cut at " + std::to_string(length), package.substr(0, length));
    for (size_t at = package.size() - 8; at < package.size(); ++at)
    {
        std::string damaged = package;
        damaged[at] ^= 0x5A;
        cases.emplace_back((at < package.size() - 4 ? "bad CRC byte " : "bad length byte ") + std::to_string(at),
                           damaged);
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        std::string why;
        EXPECT_FALSE(install(c.second, m_key.sign(c.second), why));
        EXPECT_FALSE(why.empty());
        expectUntouched();
    }
    // A trailer byte flipped names the damage.
    std::string badCrc = package;
    badCrc[package.size() - 6] ^= 0x01;
    std::string why;
    EXPECT_FALSE(install(badCrc, m_key.sign(badCrc), why));
    EXPECT_NE(why.find("damaged package"), std::string::npos) << why;
}

// More entries than any package of ours holds is refused before anything is written.
TEST_F(InstallerTest, PackageWithTooManyEntriesInstallsNothing)
{
    std::vector<char> buffer(16 << 20);
    size_t used = 0;
    archive* out = archive_write_new();
    archive_write_add_filter_gzip(out);
    archive_write_set_format_ustar(out);
    archive_write_open_memory(out, buffer.data(), buffer.size(), &used);
    std::vector<Entry> entries = goodEntries();
    for (size_t i = 0; i < Installer::kMaxEntries; ++i)
        entries.push_back({"varlo-1.4.5/ressources/" + std::to_string(i), 'f', "", 0644});
    for (const Entry& e : entries)
    {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, e.mode);
        archive_entry_set_filetype(entry, e.type == 'd' ? AE_IFDIR : AE_IFREG);
        if (e.type == 'f')
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        ASSERT_EQ(archive_write_header(out, entry), ARCHIVE_OK);
        if (!e.content.empty())
            archive_write_data(out, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    ASSERT_EQ(archive_write_close(out), ARCHIVE_OK);
    archive_write_free(out);
    const std::string package(buffer.data(), used);

    std::string why;
    EXPECT_FALSE(install(package, m_key.sign(package), why));
    EXPECT_NE(why.find("more than 100000 entries"), std::string::npos) << why;
    expectUntouched();
}
