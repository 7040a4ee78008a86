// Prints addresses that all share one value of a fixed, unseeded hash, one
// a line, for the duplicate-removal figure. Usage: bench_collisions COUNT
#include "support/collidingaddresses.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 200000;
    for (const QString &a : colliding::addresses(count)) {
        const QByteArray line = a.toUtf8() + '\n';
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    }
    return 0;
}
