// A local HTTP server for the harvest benchmark: /page/N answers a small
// HTML page, /stall sends headers and then nothing. Prints its port, serves
// until standard input closes.
#include "support/testhttpserver.h"

#include <cstdio>
#include <iostream>
#include <string>

int main()
{
    TestHttpServer server;
    std::string page = "<html><head><title>Staff</title></head><body><h1>Contact</h1>\n";
    for (int i = 0; i < 40; ++i)
        page += "<p>Write to <a href=\"mailto:person" + std::to_string(i) + "@example.org\">person" + std::to_string(i)
                + "@example.org</a> for help with item " + std::to_string(i) + ".</p>\n";
    page += "</body></html>\n";
    for (int i = 0; i < 1000; ++i) {
        server.route("/page/" + std::to_string(i), [page](const std::string &, TestHttpServer::Connection &c) {
            c.send(TestHttpServer::response(200, page));
        });
    }
    server.route("/stall", [](const std::string &, TestHttpServer::Connection &c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n<html>");
        c.waitForRelease();
    });
    std::printf("%u\n", unsigned(server.port()));
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) { }
    server.release();
    return 0;
}
