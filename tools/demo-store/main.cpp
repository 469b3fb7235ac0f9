// A small stand-in for the store on 127.0.0.1, for the demo: it serves the files
// of a folder (with ranges, each first transfer pausing half-way for a while so
// that the window shows part-filled bars), an order naming them behind a store
// link (an album on two discs and a booklet), a page per file for the window's
// web view, a store home page, the preparation status of one file that the
// "store" prepares for a few seconds, and accepts tracking reports.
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

#include <cstdlib>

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
        const bool prepared = number == static_cast<int>(tracks.size()) - 1;
        const bool booklet = fs::path(track.file).extension() != ".flac";
        const int disc = number <= static_cast<int>(tracks.size()) / 2 ? 1 : 2;
        order << "[" << number << "]\n"
              << "nom=" << track.file << "\n"
              << "taille=" << (prepared ? 0 : track.size) << "\n"
              << "format=" << (booklet ? "PDF" : "FLAC") << "\najoutable_wmp_windows=0\najoutable_iTunes_windows=0\n"
              << "ajoutable_iTunes_mac=" << (booklet ? 0 : 1) << "\n"
              << "url=" << base << "/files/" << track.file << "\n"
              << "url_suivi=" << base << "/suivi/fichier/" << number << "\n"
              << "url_metadonnees=" << base << "/album/4242/" << number << "\n"
              << "metas={\"artist\" : \"Les Démos\", \"title\" : \"" << title << "\", \"tracknumber\" : \""
              << number << "\", \"medianumber\" : \"" << disc << "\"}\n"
              << "file_id=demo-" << number << "\n";
        if (prepared)
            order << "id=" << kPreparedId << "\nneed_preparation=1\n";
        ++number;
    }
    return order.str();
}

// The page the window's web view shows for one file of the album.
std::string filePage(const std::string& title, int number)
{
    std::ostringstream page;
    page << "<!DOCTYPE html><html lang='fr'><head><meta charset='utf-8'><style>"
            "body{margin:0;font:12px sans-serif;color:#2b2b33;background:#f6f3fa}"
            "header{background:#6a3196;color:#fff;padding:10px;font-weight:bold}"
            ".cover{margin:12px auto;width:150px;height:150px;border-radius:4px;"
            "background:linear-gradient(135deg,#f3d36b,#8a4cbb);display:flex;align-items:center;"
            "justify-content:center;color:#fff;font-size:20px;font-weight:bold}p{padding:0 12px}"
            "a{color:#6a3196}</style></head><body><header>varlo&nbsp;&#9834; Boutique</header>"
            "<div class='cover'>Premier album</div><p><b>Les D&eacute;mos</b><br>Premier album (2 disques)</p>"
            "<p>Piste " << number << " : <b>" << title << "</b></p>"
            "<p>FLAC 16 bits / 44,1 kHz<br>Livret num&eacute;rique inclus</p>"
            "<p><a href='/' target='_blank'>Voir la boutique</a></p></body></html>";
    return page.str();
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
            TestHttpServer::Response response = TestHttpServer::Response::file(file.string());
            // A first transfer pauses part-way for a few seconds: the bars show it.
            if (!request.hasHeader("Range"))
            {
                response.stallAfter = fs::file_size(file) * (30 + (file.filename().string().size() * 7) % 45) / 100;
                response.stallMs = 6000;
            }
            return response;
        }
        if (path.rfind("/album/4242/", 0) == 0)
        {
            const int number = std::atoi(path.substr(12).c_str());
            if (number < 1 || number > static_cast<int>(tracks.size()))
                return TestHttpServer::Response::text("", 404);
            TestHttpServer::Response page = TestHttpServer::Response::text(
                filePage(fs::path(tracks[number - 1].file).stem().string().substr(3), number));
            page.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
            return page;
        }
        if (path == "/")
        {
            TestHttpServer::Response page = TestHttpServer::Response::text(
                "<!DOCTYPE html><html lang='fr'><head><meta charset='utf-8'><title>Varlo</title></head><body>"
                "<h1>Boutique Varlo (d&eacute;monstration)</h1><p>Les D&eacute;mos &ndash; Premier album</p>"
                "</body></html>");
            page.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
            return page;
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
                  << "\nsize=" << tracks[tracks.size() - 2].size << "\n";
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
