// A small stand-in for the store on 127.0.0.1, for the demo: it serves the files
// of a folder (with ranges), an order naming them behind a store link, the
// preparation status of one file that the "store" prepares for a few seconds, and
// accepts tracking reports.
//
//   varlo-demo-store <folder> <port-file> [<version-number> <update-package>]
//
// The update check is answered "no update" unless a version number and a signed
// update package (with <package>.sig beside it) are given: then that version is
// offered and the package and its signature are served.
//
// Writes the chosen port to <port-file>, then serves until SIGTERM or SIGINT.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <zlib.h>

#include "support/TestHttpServer.h"

namespace fs = boost::filesystem;

namespace {

const char* const kPreparedId = "demo-prep-1";
const int kPreparationMs = 6000;

struct Track
{
    std::string file;
    uint64_t size;
};

std::string orderText(const std::vector<Track>& tracks, const std::string& base)
{
    std::ostringstream order;
    order << "[commande]\nnumero=4242\nnom=Les Démos - Premier album\ndate=" << std::time(nullptr)
          << "\nmetas={\"artist\" : \"Les Démos\", \"title\" : \"Premier album\"}\n";
    int number = 1;
    for (const Track& track : tracks)
    {
        const std::string title = fs::path(track.file).stem().string().substr(3);
        const bool prepared = number == static_cast<int>(tracks.size());
        order << "[" << number << "]\n"
              << "nom=" << track.file << "\n"
              << "taille=" << (prepared ? 0 : track.size) << "\n"
              << "format=FLAC\najoutable_wmp_windows=0\najoutable_iTunes_windows=0\najoutable_iTunes_mac=1\n"
              << "url=" << base << "/files/" << track.file << "\n"
              << "url_suivi=" << base << "/suivi/fichier/" << number << "\n"
              << "url_metadonnees=" << base << "/\n"
              << "metas={\"artist\" : \"Les Démos\", \"title\" : \"" << title << "\", \"tracknumber\" : \""
              << number << "\", \"medianumber\" : \"1\"}\n"
              << "file_id=demo-" << number << "\n";
        if (prepared)
            order << "id=" << kPreparedId << "\nneed_preparation=1\n";
        ++number;
    }
    return order.str();
}

std::string compress(const std::string& text)
{
    uLongf size = compressBound(text.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(text.data()), text.size(),
              Z_BEST_COMPRESSION);
    out.resize(size);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 5)
    {
        std::cerr << "usage: varlo-demo-store <folder> <port-file> [<version-number> <update-package>]\n";
        return 2;
    }
    const std::string offeredVersion = argc == 5 ? argv[3] : "";
    const fs::path updatePackage = argc == 5 ? fs::absolute(argv[4]) : fs::path();
    const fs::path folder = fs::absolute(argv[1]);
    std::vector<Track> tracks;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    {
        if (fs::is_regular_file(entry.path()))
            tracks.push_back({entry.path().filename().string(), fs::file_size(entry.path())});
    }
    std::sort(tracks.begin(), tracks.end(), [](const Track& a, const Track& b) { return a.file < b.file; });

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // inherited by the server's threads

    TestHttpServer server;
    const std::string order = compress(orderText(tracks, server.url("").substr(0, server.url("").size())));
    std::mutex mutex;
    std::chrono::steady_clock::time_point preparationStart{};
    bool preparing = false;

    server.setHandler([&](const TestHttpServer::Request& request) {
        const std::string& path = request.path;
        std::cout << "store: GET " << path << std::endl;
        if (path.rfind("/files/", 0) == 0)
        {
            const fs::path file = folder / path.substr(7);
            if (file.filename().string() != path.substr(7) || !fs::is_regular_file(file))
                return TestHttpServer::Response::text("", 404);
            return TestHttpServer::Response::file(file.string());
        }
        if (path.rfind("/commande/telechargement/get-vlo-file/", 0) == 0)
            return TestHttpServer::Response::text(order);
        if (path.rfind("/status", 0) == 0)
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!preparing)
            {
                preparing = true;
                preparationStart = std::chrono::steady_clock::now();
            }
            const long elapsed = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::steady_clock::now() - preparationStart)
                                                       .count());
            const long left = elapsed >= kPreparationMs ? 0 : kPreparationMs - elapsed;
            std::ostringstream reply;
            reply << "[params]\nrefresh_time=1000\n[file]\nid=" << kPreparedId << "\npreparation_time=" << left
                  << "\nsize=" << tracks.back().size << "\n";
            return TestHttpServer::Response::text(reply.str());
        }
        if (path.rfind("/suivi/maj_gestionnaire_telechargements/", 0) == 0)
        {
            if (offeredVersion.empty())
                return TestHttpServer::Response::text("[maj]\nupdate=false\n");
            return TestHttpServer::Response::text("[maj]\nupdate=true\nversion=" + offeredVersion + "\nurl=" +
                                                  server.url("/paquets/" + updatePackage.filename().string()) + "\n");
        }
        if (!offeredVersion.empty() && path == "/paquets/" + updatePackage.filename().string())
            return TestHttpServer::Response::file(updatePackage.string());
        if (!offeredVersion.empty() && path == "/paquets/" + updatePackage.filename().string() + ".sig")
            return TestHttpServer::Response::file(updatePackage.string() + ".sig");
        if (path.rfind("/suivi/", 0) == 0)
            return TestHttpServer::Response::text("OK");
        return TestHttpServer::Response::text("", 404);
    });

    {
        std::ofstream portFile(argv[2], std::ios::trunc);
        portFile << server.port() << "\n";
    }
    std::cout << "store: serving " << tracks.size() << " files on " << server.url("/") << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
    return 0;
}
