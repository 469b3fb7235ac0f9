#pragma once

#include <cstdint>
#include <string>

// Installs a signed update package for the current user: the per-user install
// root holds one folder per version (holding `varlo` and `ressources/`) and the
// symbolic link `current` to the version in use.
//
// The package is a .tar.gz whose one top folder holds `varlo` and `ressources/`,
// with a detached Ed25519 signature (64 bytes) over the whole file. Nothing of
// the package is unpacked before its signature is verified, and the bytes that
// were verified are the bytes unpacked (never re-read from disk). Unpacking
// goes into a fresh temporary folder inside the install root; entries with an
// absolute path, a ".." component, a way through a link, a link that leads out
// of the package folder (followed through the links already unpacked), a hard
// link to anything but a file unpacked before it, a special file type, or more
// bytes than the bound fail the installation. The top folder must be
// "varlo-<version>" of the version the store offered (the signature then
// vouches for the version too). Any failure leaves the install root as it was.
class Installer
{
public:
    // root: the install root; publicKeyHex: the store's public key, 64 hex digits;
    // runningFolder: the folder of the running program, never deleted.
    Installer(std::string root, std::string publicKeyHex, std::string runningFolder = runningProgramFolder());

    // The folder of this process's executable, links resolved.
    static std::string runningProgramFolder();

    // $XDG_DATA_HOME/varlo/app, by default ~/.local/share/varlo/app.
    static std::string defaultInstallRoot();

    // Verifies and installs the package as the given version ("1.4.5") and makes
    // it current. False with the reason in `why` on any failure.
    bool install(const std::string& packagePath, const std::string& signature, const std::string& version,
                 std::string& why);

    // The program to start after an installation: <root>/current/varlo.
    std::string currentExecutable() const { return m_root + "/current/varlo"; }

    // After a successful install(): `current` names again what it named before
    // (the new version could not be started). False with the reason in `why`.
    bool restorePrevious(std::string& why) const;

    // Removes what an installation cut short by a crash left in the install root
    // (".unpack-*" folders, ".current-*" links), except the running program's folder.
    void removeLeftovers() const;

    static constexpr std::size_t kSignatureSize = 64;
    // Packages larger than this are refused before they are read.
    static constexpr std::size_t kMaxPackageSize = 512u << 20;
    // A package unpacks to at most this many bytes, and to at most this many times
    // its own size (a program built with debugging information packs 4.5 to 1;
    // a bomb of zeros a thousand to 1).
    static constexpr uint64_t kMaxUnpackedSize = 1ull << 30;
    static constexpr uint64_t kMaxUnpackedRatio = 16;
    // A package holds at most this many entries (ours hold a few hundred).
    static constexpr std::size_t kMaxEntries = 100000;

private:
    bool verify(const std::string& package, const std::string& signature, std::string& why) const;
    // Unpacks into folder (which exists and is empty); returns the top folder's path.
    bool unpack(const std::string& package, const std::string& version, const std::string& folder, std::string& top,
                std::string& why) const;
    // Reads the whole package once without writing anything: every entry's data and
    // the compressed stream's own check, and the number of entries.
    bool readsWhole(const std::string& package, std::string& why) const;
    bool moveIntoPlace(const std::string& unpacked, const std::string& version, std::string& why) const;
    // Points `current` at the version (none: removes it).
    bool switchCurrent(const std::string& version, std::string& why) const;
    // The running program's folder, or a folder that holds it.
    bool isRunningFolder(const std::string& path) const;

    std::string m_root;
    std::string m_publicKeyHex;
    std::string m_runningFolder;
    // What `current` named before install() switched it; empty when there was none.
    std::string m_previousCurrent;
};
