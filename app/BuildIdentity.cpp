// The version number and the update key of one executable. Built into its own
// library (varlo_identity); a test executable that lists a copy of this file among
// its sources, compiled with other definitions, takes that copy instead.
#include "app/Version.h"

#ifndef VARLO_VERSION_NUMBER
#define VARLO_VERSION_NUMBER 10404000
#endif
// The store's key: a deployment setting (-DVARLO_UPDATE_PUBLIC_KEY=<64 hex digits>).
#ifndef VARLO_UPDATE_PUBLIC_KEY
#define VARLO_UPDATE_PUBLIC_KEY "5f0a3c6e9d1b2e47a8c0f3d6b9e2a5c8f1d4b7e0a3c6f9d2b5e8a1c4f7d0b3e6"
#endif

extern const unsigned kVersionNumber = VARLO_VERSION_NUMBER;
extern const char* const kUpdatePublicKey = VARLO_UPDATE_PUBLIC_KEY;
