// A local HTTP server for the harvest benchmarks: /page/N answers a small
// HTML page, /stall sends headers and then nothing; /site is a home page
// with links, three of them to the contact pages /contact, /impressum and
// /about-us, beside a robots.txt; /big sends the file BENCH_BIG_PAGE names.
// Serves until standard input closes.
//   bench_server                   one host, 127.0.0.1; prints its port
//   bench_server HOSTS DELAY-MS    HOSTS hosts (127.0.0.1, 127.0.0.2, ...),
//                                  each answering after DELAY-MS; prints
//                                  "address:port" of each on one line
#include "support/testhttpserver.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Builds every response body up front, starts one server per host with the same set of routes,
// prints where they listen, then blocks on standard input while the handlers answer. Handlers keep
// their own copies of the bodies and the delay, so they do not depend on the locals of the setup
// loop. The servers stay in one vector until the end, because their ports are read after all are
// set up and each must be released before the program returns.
int main(int argc, char **argv)
{
    // Text that is not a number gives 0 from atoi, which is raised to 1, so at least one server
    // exists and servers[0] below is valid.
    const int hosts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const int delayMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
    std::string page = "<html><head><title>Staff</title></head><body><h1>Contact</h1>\n";
    // Each address appears twice, as link and as text, so the page holds 40 different addresses in
    // 80 places.
    for (int i = 0; i < 40; ++i)
        page += "<p>Write to <a href=\"mailto:person" + std::to_string(i) + "@example.org\">person" + std::to_string(i)
                + "@example.org</a> for help with item " + std::to_string(i) + ".</p>\n";
    page += "</body></html>\n";
    std::vector<std::unique_ptr<TestHttpServer>> servers;
    for (int h = 0; h < hosts; ++h) {
        auto server = std::make_unique<TestHttpServer>("127.0.0." + std::to_string(h + 1));
        for (int i = 0; i < 1000; ++i) {
            // Only this handler sleeps; the other routes answer without the delay.
            server->route("/page/" + std::to_string(i),
                          [page, delayMs](const std::string &, TestHttpServer::Connection &c) {
                              // A server that takes its time, as real ones do.
                              if (delayMs > 0)
                                  std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                              c.send(TestHttpServer::response(200, page));
                          });
        }
        std::string site = "<html><body><h1>Welcome</h1><p>Write to office@example.org</p>\n";
        for (int i = 0; i < 30; ++i)
            site += "<a href=\"/products/" + std::to_string(i) + "\">Product " + std::to_string(i) + "</a>\n";
        site += "<a href=\"/contact\">Contact</a> <a href=\"/impressum\">Impressum</a> "
                "<a href=\"/about-us\">About us</a> <a href=\"/team\">Team</a>\n</body></html>\n";
        server->route("/site", [site](const std::string &, TestHttpServer::Connection &c) {
            c.send(TestHttpServer::response(200, site));
        });
        for (const char *contact : {"/contact", "/impressum", "/about-us"}) {
            server->route(contact, [page](const std::string &, TestHttpServer::Connection &c) {
                c.send(TestHttpServer::response(200, page));
            });
        }
        server->route("/robots.txt", [](const std::string &, TestHttpServer::Connection &c) {
            c.send(TestHttpServer::response(200, "User-agent: *\nDisallow: /private/\n", "text/plain"));
        });
        server->route("/big", [](const std::string &, TestHttpServer::Connection &c) {
            const char *path = std::getenv("BENCH_BIG_PAGE");
            // Opening at the end lets tellg give the size for Content-Length; seekg then goes back
            // to send from the start.
            std::ifstream file(path ? path : "", std::ios::binary | std::ios::ate);
            if (!file) {
                c.send(TestHttpServer::response(404, "no BENCH_BIG_PAGE"));
                return;
            }
            const std::streamoff size = file.tellg();
            file.seekg(0);
            if (!c.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(size)
                        + "\r\nConnection: close\r\n\r\n"))
                return;
            std::string piece(1 << 20, '\0');
            // The last read usually comes up short and fails, yet gcount still holds its bytes. A
            // file of 2.5 MiB gives two full pieces, then 524288 bytes, then a read of 0 that ends
            // the loop.
            while (file.read(&piece[0], std::streamsize(piece.size())) || file.gcount() > 0) {
                if (!c.send(piece.substr(0, std::size_t(file.gcount()))))
                    return;
            }
        });
        server->route("/stall", [](const std::string &, TestHttpServer::Connection &c) {
            // Promises 100000 bytes but sends 6, so the client goes on waiting for the rest.
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n<html>");
            c.waitForRelease();
        });
        servers.push_back(std::move(server));
    }
    if (argc > 1) {
        for (int h = 0; h < hosts; ++h)
            std::printf("%s127.0.0.%d:%u", h ? " " : "", h + 1, unsigned(servers[std::size_t(h)]->port()));
        std::printf("\n");
    } else {
        std::printf("%u\n", unsigned(servers[0]->port()));
    }
    // Output to a pipe is buffered, and without this a script would wait for the port while this
    // program waits for input.
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) { }
    for (auto &server : servers)
        server->release();
    return 0;
}
