#pragma once

#include <string>

// The authority of an address, checked as written, before wxURI reads it: wxURI
// turns an IPv6 literal host ("[::1]") into "%5b" and a port that is not all
// digits into no port at all (":-1" and ":+80" would become the default port,
// ":80a/" would lose the path).
enum class AddressCheck
{
    Ok,           // no authority, or a host name or IPv4 address with a port 1-65535 in digits (or none)
    Ipv6Literal,  // a host in brackets: not supported, refused
    BadPort,      // a port that is not 1-65535 written in digits only
};

// address: an absolute address ("https://host:port/path") or a reference
// ("//host/path", "/path", "name"); only the authority after "//" is checked.
AddressCheck checkAuthority(const std::string& address);

// A French reason for a refused address, for the user ("adresse IPv6 non prise en charge"...).
const char* addressCheckText(AddressCheck check);

// A port as written in an address: digits only, 1-65535.
bool isValidPort(const std::string& port);
