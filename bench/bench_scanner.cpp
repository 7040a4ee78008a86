// Scans one page file the way a harvest does and prints what it found.
// Usage: bench_scanner PAGEFILE
#include "engine/pagescanner.h"
#include "engine/rundriver.h"
#include "engine/runstate.h"
#include "engine/toolkit.h"

#include <QElapsedTimer>
#include <QTextStream>

namespace {
class QuietToolkit final : public gleanwell::Toolkit
{
public:
    Answer messageBox(const QString &, Buttons) override { return Answer::Ok; }
    void errorBox(const QString &, const QString &) override { }
    QString openFileName(const QString &) override { return {}; }
    QString saveFileName(const QString &) override { return {}; }
    void setCursor(Cursor) override { }
    void pumpEvents() override { }
};
} // namespace

int main(int argc, char **argv)
{
    // No application object: the scan needs none, and the figure is the scan's.
    if (argc < 2) {
        QTextStream(stderr) << "usage: bench_scanner PAGEFILE\n";
        return 2;
    }
    gleanwell::RunState state;
    QuietToolkit toolkit;
    gleanwell::PageScanner scanner(state, toolkit);
    QElapsedTimer timer;
    timer.start();
    gleanwell::RunDriver::addPage(state, QStringLiteral("http://bench.example.org/"),
                                  scanner.scan(QString::fromLocal8Bit(argv[1])));
    const qint64 ms = timer.elapsed();
    QTextStream(stdout) << "rows " << state.addressRows().count() << " ms " << ms << "\n";
    return 0;
}
