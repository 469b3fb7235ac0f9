#include "support/TestPki.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>

#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

constexpr long kDay = 24 * 60 * 60;

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("TestPki: ") + what);
}

Key newKey()
{
    Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    check(key != nullptr, "key generation");
    return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for subject's key, valid from notBefore to notAfter (seconds from
// now), signed by the issuer (itself when issuer is null: an authority).
Certificate newCertificate(EVP_PKEY* subjectKey, const char* commonName, long serial, long notBefore, long notAfter,
                           X509* issuer, EVP_PKEY* issuerKey, const char* altNames)
{
    Certificate certificate(X509_new(), X509_free);
    X509* c = certificate.get();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    X509_gmtime_adj(X509_getm_notBefore(c), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(c), notAfter);
    X509_set_pubkey(c, subjectKey);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Varlo tests"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509* signer = issuer ? issuer : c;
    X509_set_issuer_name(c, X509_get_subject_name(signer));
    addExtension(c, signer, NID_subject_key_identifier, "hash");
    if (!issuer)
    {
        addExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    else
    {
        addExtension(c, signer, NID_authority_key_identifier, "keyid");
        addExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(c, signer, NID_key_usage, "critical,digitalSignature");
        addExtension(c, signer, NID_ext_key_usage, "serverAuth");
        addExtension(c, signer, NID_subject_alt_name, altNames);
    }
    check(X509_sign(c, issuer ? issuerKey : subjectKey, EVP_sha256()) > 0, "signature");
    return certificate;
}

void writeFile(const std::string& path, const std::function<bool(FILE*)>& write)
{
    FILE* file = std::fopen(path.c_str(), "w");
    check(file != nullptr, "file");
    const bool ok = write(file);
    check(std::fclose(file) == 0 && ok, "write");
}

void writeCertificate(const std::string& path, X509* certificate)
{
    writeFile(path, [certificate](FILE* f) { return PEM_write_X509(f, certificate) == 1; });
}

TestPki::Identity writeIdentity(const std::string& folder, const std::string& name, X509* certificate, EVP_PKEY* key)
{
    TestPki::Identity identity{folder + "/" + name + ".crt", folder + "/" + name + ".key"};
    writeCertificate(identity.chainFile, certificate);
    writeFile(identity.keyFile,
              [key](FILE* f) { return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1; });
    return identity;
}

}  // namespace

TestPki TestPki::make(const std::string& folder)
{
    const char* const names = "DNS:localhost,IP:127.0.0.1";
    TestPki pki;
    Key caKey = newKey();
    Certificate ca = newCertificate(caKey.get(), "Varlo test authority", 1, -kDay, 30 * kDay, nullptr, nullptr, "");
    Key otherKey = newKey();
    Certificate other = newCertificate(otherKey.get(), "Unknown authority", 2, -kDay, 30 * kDay, nullptr, nullptr, "");
    pki.caFile = folder + "/ca.crt";
    writeCertificate(pki.caFile, ca.get());

    Key serverKey = newKey();
    Certificate valid =
        newCertificate(serverKey.get(), "127.0.0.1", 10, -kDay, 30 * kDay, ca.get(), caKey.get(), names);
    pki.valid = writeIdentity(folder, "valid", valid.get(), serverKey.get());
    Certificate expired =
        newCertificate(serverKey.get(), "127.0.0.1", 11, -30 * kDay, -kDay, ca.get(), caKey.get(), names);
    pki.expired = writeIdentity(folder, "expired", expired.get(), serverKey.get());
    Certificate wrongHost = newCertificate(serverKey.get(), "wrong.example", 12, -kDay, 30 * kDay, ca.get(),
                                           caKey.get(), "DNS:wrong.example");
    pki.wrongHost = writeIdentity(folder, "wrong-host", wrongHost.get(), serverKey.get());
    Certificate untrusted =
        newCertificate(serverKey.get(), "127.0.0.1", 13, -kDay, 30 * kDay, other.get(), otherKey.get(), names);
    pki.untrusted = writeIdentity(folder, "untrusted", untrusted.get(), serverKey.get());
    return pki;
}

namespace {

std::string& pkiFolder()
{
    static std::string folder;
    return folder;
}

void removePkiFolder()
{
    const std::string& folder = pkiFolder();
    for (const char* name : {"ca.crt", "valid.crt", "valid.key", "expired.crt", "expired.key", "wrong-host.crt",
                             "wrong-host.key", "untrusted.crt", "untrusted.key"})
        std::remove((folder + "/" + name).c_str());
    rmdir(folder.c_str());
}

}  // namespace

const TestPki& testPki()
{
    static const TestPki pki = [] {
        char folder[] = "/tmp/varlo-pki-XXXXXX";
        check(mkdtemp(folder) != nullptr, "folder");
        pkiFolder() = folder;
        std::atexit(removePkiFolder);
        TestPki made = TestPki::make(folder);
        setenv("SSL_CERT_FILE", made.caFile.c_str(), 1);
        return made;
    }();
    return pki;
}
