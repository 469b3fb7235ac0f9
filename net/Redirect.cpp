#include "net/Redirect.h"

#include <cctype>

#include "net/Address.h"
#include "storage/Trim.h"

namespace {

std::string lower(const wxString& text)
{
    std::string out(text.ToAscii());
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

bool isFollowedRedirect(unsigned status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isStoreMarkedLocation(const std::string& location)
{
    return location.find("#expired") != std::string::npos || location.find("#contactsupport") != std::string::npos ||
           location.find("#notfound") != std::string::npos;
}

RedirectCheck resolveRedirect(const wxURI& from, const std::string& location, wxURI& target)
{
    const std::string value = trim(location);
    if (value.empty())
        return RedirectCheck::Unusable;
    // Only printable ASCII: anything else is no address we could ask exactly.
    for (char c : value)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return RedirectCheck::Unusable;

    // An IPv6 host or a port that is not 1-65535 in digits: wxURI would not read it whole.
    if (checkAuthority(value) != AddressCheck::Ok)
        return RedirectCheck::BadAddress;
    wxURI resolved(wxString::FromAscii(value.c_str()));
    resolved.Resolve(from);
    const std::string scheme = lower(resolved.GetScheme());
    if ((scheme != "http" && scheme != "https") || resolved.GetServer().empty())
        return RedirectCheck::Unusable;
    // The scheme in lower case, as the program writes its own addresses.
    wxString text = resolved.BuildURI();
    text.replace(0, scheme.size(), wxString::FromAscii(scheme.c_str()));
    target = wxURI(text);
    return lower(from.GetScheme()) == "https" && scheme == "http" ? RedirectCheck::Insecure : RedirectCheck::Follow;
}
