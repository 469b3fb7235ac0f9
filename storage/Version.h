#pragma once

#include <wx/string.h>

// The program's name and version, as it identifies itself to the store's servers
// and to the user. The number is major * 10000000 + minor * 100000 + patch * 1000.
// The number and the store's update key are defined in storage/BuildIdentity.cpp, one
// object per executable, so that a test build can carry another version.
extern const unsigned kVersionNumber;
inline constexpr const char* kApplicationName = "Downloader Varlo";

// Hex text of the Ed25519 public key that signs the store's update packages.
extern const char* const kUpdatePublicKey;

// "major.minor.patch" of a version number, for example "1.4.4" for 10404000.
wxString versionString(unsigned number);
