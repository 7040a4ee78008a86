// A local HTTP server for the harvest benchmarks: /page/N answers a small
// HTML page, /stall sends headers and then nothing. Serves until standard
// input closes.
//   bench_server                   one host, 127.0.0.1; prints its port
//   bench_server HOSTS DELAY-MS    HOSTS hosts (127.0.0.1, 127.0.0.2, ...),
//                                  each answering after DELAY-MS; prints
//                                  "address:port" of each on one line
#include "support/testhttpserver.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char **argv)
{
    const int hosts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const int delayMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
    std::string page = "<html><head><title>Staff</title></head><body><h1>Contact</h1>\n";
    for (int i = 0; i < 40; ++i)
        page += "<p>Write to <a href=\"mailto:person" + std::to_string(i) + "@example.org\">person" + std::to_string(i)
                + "@example.org</a> for help with item " + std::to_string(i) + ".</p>\n";
    page += "</body></html>\n";
    std::vector<std::unique_ptr<TestHttpServer>> servers;
    for (int h = 0; h < hosts; ++h) {
        auto server = std::make_unique<TestHttpServer>("127.0.0." + std::to_string(h + 1));
        for (int i = 0; i < 1000; ++i) {
            server->route("/page/" + std::to_string(i),
                          [page, delayMs](const std::string &, TestHttpServer::Connection &c) {
                              // A server that takes its time, as real ones do.
                              if (delayMs > 0)
                                  std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                              c.send(TestHttpServer::response(200, page));
                          });
        }
        server->route("/stall", [](const std::string &, TestHttpServer::Connection &c) {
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
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) { }
    for (auto &server : servers)
        server->release();
    return 0;
}
