#pragma once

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
// absolute path, a ".." component, a link leaving the folder or a special file
// type fail the installation. Any failure leaves the install root as it was.
class Installer
{
public:
    // root: the install root; publicKeyHex: the store's public key, 64 hex digits.
    Installer(std::string root, std::string publicKeyHex);

    // $XDG_DATA_HOME/varlo/app, by default ~/.local/share/varlo/app.
    static std::string defaultInstallRoot();

    // Verifies and installs the package as the given version ("1.4.5") and makes
    // it current. False with the reason in `why` on any failure.
    bool install(const std::string& packagePath, const std::string& signature, const std::string& version,
                 std::string& why);

    // The program to start after an installation: <root>/current/varlo.
    std::string currentExecutable() const { return m_root + "/current/varlo"; }

    static constexpr std::size_t kSignatureSize = 64;
    // Packages larger than this are refused before they are read.
    static constexpr std::size_t kMaxPackageSize = 512u << 20;

private:
    bool verify(const std::string& package, const std::string& signature, std::string& why) const;
    // Unpacks into folder (which exists and is empty); returns the top folder's path.
    bool unpack(const std::string& package, const std::string& folder, std::string& top, std::string& why) const;
    bool moveIntoPlace(const std::string& unpacked, const std::string& version, std::string& why) const;
    bool switchCurrent(const std::string& version, std::string& why) const;

    std::string m_root;
    std::string m_publicKeyHex;
};
