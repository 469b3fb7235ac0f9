// Signs update packages for the program's self-update (Ed25519, libsodium).
//
//   varlo-sign keygen <secret-key-file> <public-key-file>
//       makes a key pair: the secret key as hex in a file only its owner can read,
//       the public key as one line of 64 hex digits (the VARLO_UPDATE_PUBLIC_KEY setting).
//   varlo-sign sign <secret-key-file> <package> [<signature-file>]
//       writes the 64-byte detached signature of the whole package, by default to
//       <package>.sig.
//
// The secret key is only ever read from the file named on the command line; it
// never belongs in the source tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <sodium.h>

namespace {

int usage()
{
    std::cerr << "usage: varlo-sign keygen <secret-key-file> <public-key-file>\n"
                 "       varlo-sign sign <secret-key-file> <package> [<signature-file>]\n";
    return 2;
}

std::string hex(const unsigned char* bytes, std::size_t size)
{
    std::vector<char> text(size * 2 + 1);
    sodium_bin2hex(text.data(), text.size(), bytes, size);
    return std::string(text.data(), size * 2);
}

bool writePrivateFile(const std::string& path, const std::string& content)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
    {
        std::perror(path.c_str());
        return false;
    }
    const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return ::close(fd) == 0 && written;
}

int keygen(const std::string& secretPath, const std::string& publicPath)
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    const bool ok = writePrivateFile(secretPath, hex(secretKey, sizeof secretKey) + "\n");
    sodium_memzero(secretKey, sizeof secretKey);
    if (!ok)
        return 1;
    std::ofstream(publicPath, std::ios::trunc) << hex(publicKey, sizeof publicKey) << "\n";
    return 0;
}

int sign(const std::string& secretPath, const std::string& packagePath, const std::string& signaturePath)
{
    std::ifstream keyFile(secretPath);
    std::string keyText;
    std::getline(keyFile, keyText);
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    std::size_t length = 0;
    if (!keyFile ||
        sodium_hex2bin(secretKey, sizeof secretKey, keyText.c_str(), keyText.size(), nullptr, &length, nullptr) != 0 ||
        length != sizeof secretKey)
    {
        std::cerr << "varlo-sign: " << secretPath << " holds no secret key\n";
        return 1;
    }
    std::ifstream in(packagePath, std::ios::binary);
    if (!in)
    {
        std::cerr << "varlo-sign: cannot read " << packagePath << "\n";
        return 1;
    }
    const std::string package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(package.data()), package.size(),
                         secretKey);
    sodium_memzero(secretKey, sizeof secretKey);
    std::ofstream out(signaturePath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(signature), sizeof signature);
    return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (sodium_init() < 0)
        return 1;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "keygen")
        return keygen(args[1], args[2]);
    if ((args.size() == 3 || args.size() == 4) && args[0] == "sign")
        return sign(args[1], args[2], args.size() == 4 ? args[3] : args[2] + ".sig");
    return usage();
}
