#pragma once

#include <string>

#include <wx/uri.h>

// Redirects followed by every fetch of the program (files, orders, the update
// package): 301, 302, 303, 307 and 308, at most kMaxRedirects in a row, to
// http or https addresses, never from https down to http.
constexpr int kMaxRedirects = 5;

bool isFollowedRedirect(unsigned status);

// The store marks the Location of a link it will not serve ("#expired",
// "#contactsupport", "#notfound"): such an answer keeps its meaning and is
// never followed. location is the header line or its value.
bool isStoreMarkedLocation(const std::string& location);

enum class RedirectCheck
{
    Follow,      // target holds the address to ask next
    Unusable,    // no Location, an address that does not parse, or another scheme
    Insecure,    // from https to http: refused before any connection (target names it)
    BadAddress,  // an IPv6 host or a port that is not 1-65535 in digits (see checkAuthority)
};

// The Location value resolved against the address that answered it.
RedirectCheck resolveRedirect(const wxURI& from, const std::string& location, wxURI& target);
