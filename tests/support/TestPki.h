#pragma once

#include <string>

// Certificates made at run time for TLS on loopback: a certificate authority that
// the program is made to trust, another one it does not know, and server
// certificates (EC P-256, SHA-256) for 127.0.0.1 and localhost.
struct TestPki
{
    // A server's certificate chain and private key, as PEM files.
    struct Identity
    {
        std::string chainFile;
        std::string keyFile;
    };

    std::string caFile;  // the trusted authority's certificate (PEM)
    Identity valid;      // 127.0.0.1 and localhost, valid now
    Identity expired;    // the same names, out of date since yesterday
    Identity wrongHost;  // valid, for another server (wrong.example) only
    Identity untrusted;  // the right names, signed by an authority nobody trusts

    // Writes the authority and every identity into folder (which must exist).
    static TestPki make(const std::string& folder);
};

// The tests' certificates: made once per process in a temporary folder, with
// SSL_CERT_FILE naming their authority from then on. The program reads its trust
// store once, when the first https address is fetched: call this before that
// (every TLS test server does).
const TestPki& testPki();
