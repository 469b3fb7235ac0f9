#include "net/Address.h"

bool isValidPort(const std::string& port)
{
    if (port.empty() || port.size() > 5)
        return false;
    unsigned long value = 0;
    for (char c : port)
    {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

AddressCheck checkAuthority(const std::string& address)
{
    // The authority starts after "//" when the scheme (letters, digits, "+-.") or
    // nothing comes before it.
    std::string::size_type start = address.find("//");
    if (start == std::string::npos)
        return AddressCheck::Ok;
    const std::string before = address.substr(0, start);
    if (!before.empty())
    {
        if (before.back() != ':')
            return AddressCheck::Ok;
        for (std::string::size_type i = 0; i + 1 < before.size(); ++i)
        {
            const char c = before[i];
            const bool schemeChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                    c == '+' || c == '-' || c == '.';
            if (!schemeChar)
                return AddressCheck::Ok;  // "//" inside a path or a query
        }
    }
    start += 2;
    const std::string::size_type end = address.find_first_of("/?#", start);
    std::string authority = address.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string::size_type at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    if (!authority.empty() && authority[0] == '[')
        return AddressCheck::Ipv6Literal;
    const std::string::size_type colon = authority.find(':');
    if (colon == std::string::npos)
        return AddressCheck::Ok;
    const std::string port = authority.substr(colon + 1);
    // "host:" names the default port (RFC 3986); anything else must be a port.
    if (port.empty())
        return AddressCheck::Ok;
    return isValidPort(port) ? AddressCheck::Ok : AddressCheck::BadPort;
}

const char* addressCheckText(AddressCheck check)
{
    switch (check)
    {
    case AddressCheck::Ipv6Literal:
        return "adresse IPv6 non prise en charge";
    case AddressCheck::BadPort:
        return "numéro de port invalide dans l'adresse";
    case AddressCheck::Ok:
        break;
    }
    return "";
}
