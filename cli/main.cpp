#include "cliapp.h"
#include "consoletoolkit.h"
#include "network/proxysettings.h"
#include "harvest/openfilebudget.h"

#include <QCoreApplication>

#include <csignal>
#include <malloc.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

// Lists of a million addresses are a million small allocations: with the
// heap on huge pages the program spends far less time in page faults. The
// setting only takes effect at start, so the program starts itself again
// once, for the commands that hold whole lists (a harvest or a scan gains
// nothing and would pay a second start).
void preferHugePages(int argc, char **argv)
{
    if (argc < 2
        || (std::strcmp(argv[1], "dedup") != 0 && std::strcmp(argv[1], "verify") != 0
            && std::strcmp(argv[1], "export") != 0))
        return;
    const char *tunables = std::getenv("GLIBC_TUNABLES");
    if (std::getenv("GLEANWELL_NO_REEXEC") || (tunables && std::strstr(tunables, "glibc.malloc.hugetlb")))
        return;
    std::string value = tunables && *tunables ? std::string(tunables) + ":" : std::string();
    value += "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=268435456";
    ::setenv("GLIBC_TUNABLES", value.c_str(), 1);
    ::setenv("GLEANWELL_NO_REEXEC", "1", 1);
    ::execv("/proc/self/exe", argv);
    // Could not start again: go on as we are.
}

// Qt's own messages: warnings and worse under the program's name, with
// every proxy's user part masked; its debugging chatter says nothing to a
// user and is dropped.
void printQtMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    gleanwell::ConsoleToolkit::printError(gleanwell::ProxySettings::withoutUserParts(message));
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

int main(int argc, char **argv)
{
    preferHugePages(argc, argv);
    // A scan's rows are made and let go a piece at a time: memory handed
    // back to the system after each piece would only be faulted in afresh
    // for the next. (The commands started again above keep to their own
    // settings, which also keep their peak low.)
    if (argc >= 2
        && (std::strcmp(argv[1], "scan") == 0 || std::strcmp(argv[1], "tidy") == 0
            || std::strcmp(argv[1], "harvest") == 0)) {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
    }
    qInstallMessageHandler(printQtMessage);
    // A file grown past the limit of file sizes is a write that fails ("File
    // too large"), said and handled as a full disk, not the end of the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit of open files a harvest may use is the hard one.
    gleanwell::OpenFileBudget::raiseLimit();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Gleanwell"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GLEANWELL_VERSION));
    const int code = gleanwell::cli::run(argc, argv);
    // Everything is written; a list of a million rows needs no tidying up.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
