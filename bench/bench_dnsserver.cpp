// A local DNS server for the benchmark of verify --mx: every name has an MX
// record but host0.net, host10.net, host20.net, ..., which do not exist.
// Each answer takes DELAY-MS, as a resolver asking the world would. Prints
// "127.0.0.1:PORT"; serves until standard input closes.
//   bench_dnsserver [DELAY-MS]
#include "support/testdnsserver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    TestDnsServer server;
    if (!server.isListening()) {
        std::fprintf(stderr, "bench_dnsserver: could not listen on 127.0.0.1\n");
        return 1;
    }
    server.setDefaultAnswer(TestDnsServer::Answer::Mx);
    for (int i = 0; i < 100000; i += 10)
        server.setAnswer("host" + std::to_string(i) + ".net", TestDnsServer::Answer::NxDomain);
    server.setDelay(argc > 1 ? std::max(0, std::atoi(argv[1])) : 0);
    std::printf("%s\n", server.server().toUtf8().constData());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) { }
    std::fprintf(stderr, "bench_dnsserver: %d queries\n", server.totalQueries());
    return 0;
}
