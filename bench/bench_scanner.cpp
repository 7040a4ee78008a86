// Scans one page file the way a harvest does and prints what it found.
// Usage: bench_scanner PAGEFILE
#include "pages/pagescanner.h"
#include "run/runcontroller.h"
#include "run/runstate.h"

#include <QElapsedTimer>
#include <QTextStream>

int main(int argc, char **argv)
{
    // No application object: the scan needs none, and the figure is the scan's.
    if (argc < 2) {
        QTextStream(stderr) << "usage: bench_scanner PAGEFILE\n";
        return 2;
    }
    gleanwell::RunState state;
    QElapsedTimer timer;
    timer.start();
    gleanwell::RunController::addPage(state, QStringLiteral("http://bench.example.org/"),
                                      gleanwell::PageScanner::scan(QString::fromLocal8Bit(argv[1])));
    const qint64 ms = timer.elapsed();
    QTextStream(stdout) << "rows " << state.addressRows().count() << " ms " << ms << "\n";
    return 0;
}
