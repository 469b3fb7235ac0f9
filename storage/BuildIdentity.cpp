// The version number and the update key of one executable. Built into its own
// library (varlo_identity); a test executable that lists a copy of this file among
// its sources, compiled with other definitions, takes that copy instead.
#include "storage/Version.h"

#ifndef VARLO_VERSION_NUMBER
#define VARLO_VERSION_NUMBER 10404000
#endif
// The store's key: a deployment setting (-DVARLO_UPDATE_PUBLIC_KEY=<64 hex digits>). The
// built-in value is a placeholder whose secret half was not kept: a release build
// sets the store's own key, or no update package will ever verify.
#ifndef VARLO_UPDATE_PUBLIC_KEY
#define VARLO_UPDATE_PUBLIC_KEY "856c3a1c91ef8ba7f1d8443be945e49bdc52a12c750f34cc8e26f9d6dc5dcbda"
#endif

extern const unsigned kVersionNumber = VARLO_VERSION_NUMBER;
extern const char* const kUpdatePublicKey = VARLO_UPDATE_PUBLIC_KEY;
