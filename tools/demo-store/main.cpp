// A small stand-in for the store on 127.0.0.1, for the demo: it serves the files
// of a folder (with ranges, each first transfer pausing half-way for a while so
// that the window shows part-filled bars), an order naming them behind a store
// link (an album on two discs and a booklet), a page per file for the window's
// web view (title, artist, album, cover colour), the store's home, purchases and
// help pages that those pages link to, the preparation status of one file that the
// "store" prepares for a few seconds, and accepts tracking reports.
//
//   varlo-demo-store [--tls <pki-folder>] [--order-file <file.vlo|file.vlot>] <folder> <port-file>
//                    [<version-number> <update-package>]
//
// Every store link gets the same order (number 4242). With --order-file that order is
// also written, once the port is known, as an order file to hand to the program: a
// ".vlo" compressed, a ".vlot" as plain text.
//
// With --tls the store speaks HTTPS with a certificate for 127.0.0.1 made at start
// and signed by an authority of its own, written as <pki-folder>/ca.crt (name it in
// SSL_CERT_FILE for the program). The pages meant for the window's web view stay on
// a second, plain server: the web view has the desktop's trust store, not the program's.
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
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <zlib.h>

#include "support/TestHttpServer.h"
#include "support/TestPki.h"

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

std::string orderText(const std::vector<Track>& tracks, const std::string& base, const std::string& pagesBase)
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
              << "url_metadonnees=" << pagesBase << "/album/4242/" << number << "\n"
              << "metas={\"artist\" : \"Les Démos\", \"title\" : \"" << title << "\", \"tracknumber\" : \"" << number
              << "\", \"medianumber\" : \"" << disc << "\"}\n"
              << "file_id=demo-" << number << "\n";
        if (prepared)
            order << "id=" << kPreparedId << "\nneed_preparation=1\n";
        ++number;
    }
    return order.str();
}

// The store's pages, in French: a common head and frame.
std::string storePage(const std::string& title, const std::string& body)
{
    return "<!DOCTYPE html><html lang='fr'><head><meta charset='utf-8'><title>" + title +
           " – Varlo</title><style>"
           "body{margin:0;font:12px sans-serif;color:#2b2b33;background:#f6f3fa}"
           "header{background:#6a3196;color:#fff;padding:10px;font-weight:bold}"
           ".cover{margin:12px auto;width:150px;height:150px;border-radius:4px;display:flex;align-items:center;"
           "justify-content:center;text-align:center;color:#fff;font-size:18px;font-weight:bold;"
           "text-shadow:0 1px 2px rgba(0,0,0,.4)}p,ul{padding:0 12px}a{color:#6a3196}"
           "nav{padding:8px 12px;border-top:1px solid #e4dcef}nav "
           "a{margin-right:10px;white-space:nowrap}</style></head><body>"
           "<header>varlo&nbsp;&#9834; Boutique</header>" +
           body +
           "<nav><a href='/'>Boutique</a><a href='/compte/achats'>Mes achats</a>"
           "<a href='/aide/downloader'>Aide</a></nav></body></html>";
}

// Each file of the album has its own cover colour on its page.
struct CoverColour
{
    const char* css;
    const char* name;
};
const CoverColour kCoverColours[] = {{"#c0392b", "rouge brique"}, {"#2e86c1", "bleu"},   {"#27ae60", "vert"},
                                     {"#d68910", "ambre"},        {"#8e44ad", "violet"}, {"#16a085", "turquoise"}};

// The page the window's web view shows for one file of the album (its metadata address).
std::string filePage(const Track& track, int number, int discs)
{
    const fs::path file(track.file);
    const bool booklet = file.extension() != ".flac";
    const std::string title = file.stem().string().substr(3);
    const CoverColour& colour = kCoverColours[(number - 1) % (sizeof kCoverColours / sizeof *kCoverColours)];
    std::ostringstream page;
    page << "<div class='cover' style='background:linear-gradient(135deg," << colour.css
         << ",#3a1d52)'>Premier<br>album</div>"
         << "<p><b>" << title << "</b><br>" << (booklet ? "Livret num&eacute;rique" : "Piste " + std::to_string(number))
         << "</p><p>Artiste : <b>Les D&eacute;mos</b><br>Album : <b>Premier album</b> (" << discs << " disques)<br>"
         << "Pochette : " << colour.name << "</p><p>" << (booklet ? "PDF, " : "FLAC 16 bits / 44,1 kHz, ")
         << (track.size + 512 * 1024) / (1024 * 1024) << " Mo</p>";
    return storePage(title, page.str());
}

// The store's home page, the customer's purchases and the help page: the links of
// every page (and the places the program's own home page points to).
std::string otherPage(const std::string& path, const std::vector<Track>& tracks)
{
    std::ostringstream list;
    int number = 1;
    for (const Track& track : tracks)
        list << "<li><a href='/album/4242/" << number++ << "'>" << fs::path(track.file).stem().string().substr(3)
             << "</a></li>";
    if (path == "/")
        return storePage("Boutique", "<p><b>Boutique Varlo (d&eacute;monstration)</b></p>"
                                     "<p>&Agrave; la une : Les D&eacute;mos &ndash; Premier album</p><ul>" +
                                         list.str() + "</ul>");
    if (path == "/compte/achats")
        return storePage("Mes achats", "<p><b>Mes achats</b></p><p>Commande 4242 : Les D&eacute;mos &ndash; "
                                       "Premier album</p><ul>" +
                                           list.str() + "</ul>");
    if (path == "/aide/downloader")
        return storePage("Aide", "<p><b>Aide du Downloader Varlo</b></p><p>Vos achats se t&eacute;l&eacute;chargent "
                                 "dans Musique/Varlo, un dossier par commande. Un t&eacute;l&eacute;chargement "
                                 "interrompu reprend o&ugrave; il s'est arr&ecirc;t&eacute;.</p>");
    return std::string();
}

TestHttpServer::Response htmlResponse(const std::string& html)
{
    TestHttpServer::Response page = TestHttpServer::Response::text(html);
    page.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
    return page;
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
    std::string pkiFolder;
    std::string orderFile;
    while (argc >= 3 && (std::string(argv[1]) == "--tls" || std::string(argv[1]) == "--order-file"))
    {
        (std::string(argv[1]) == "--tls" ? pkiFolder : orderFile) = argv[2];
        argc -= 2;
        argv += 2;
    }
    const auto endsWith = [](const std::string& text, const std::string& end) {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    };
    if ((argc != 3 && argc != 5) ||
        (!orderFile.empty() && !endsWith(orderFile, ".vlo") && !endsWith(orderFile, ".vlot")))
    {
        std::cerr << "usage: varlo-demo-store [--tls <pki-folder>] [--order-file <file.vlo|file.vlot>] <folder> "
                     "<port-file> [<version-number> <update-package>]\n";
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

    std::unique_ptr<TestHttpServer> secure;
    if (!pkiFolder.empty())
    {
        fs::create_directories(pkiFolder);
        secure.reset(new TestHttpServer(TestPki::make(pkiFolder).valid));
    }
    TestHttpServer pages;
    TestHttpServer& server = secure ? *secure : pages;
    const std::string orderPlain = orderText(tracks, server.url(""), pages.url(""));
    const std::string order = compress(orderPlain);
    if (!orderFile.empty())
    {
        std::ofstream out(orderFile, std::ios::binary | std::ios::trunc);
        out << (endsWith(orderFile, ".vlo") ? order : orderPlain);
        if (!out.flush())
        {
            std::cerr << "varlo-demo-store: cannot write " << orderFile << "\n";
            return 1;
        }
        std::cout << "store: order written to " << orderFile << std::endl;
    }
    std::mutex mutex;
    std::chrono::steady_clock::time_point preparationStart{};
    bool preparing = false;

    const TestHttpServer::Handler handler = [&](const TestHttpServer::Request& request) {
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
            return htmlResponse(filePage(tracks[number - 1], number, 2));
        }
        const std::string other = otherPage(path, tracks);
        if (!other.empty())
            return htmlResponse(other);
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
    };
    server.setHandler(handler);
    if (secure)
        pages.setHandler(handler);

    {
        std::ofstream portFile(argv[2], std::ios::trunc);
        portFile << server.port() << "\n";
    }
    std::cout << "store: serving " << tracks.size() << " files on " << server.url("/") << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
    pages.stop();
    return 0;
}
