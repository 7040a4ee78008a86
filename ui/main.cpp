#include "application.h"
#include "harvest/openfilebudget.h"
#include "frontend/inheritedsignals.h"
#include "mainwindow.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

// SIGTERM, SIGHUP and Ctrl-C reach the event loop through a pipe; the
// program ends there, keeping the addresses not saved in a file.
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

} // namespace

int main(int argc, char **argv)
{
    // The limit of open files a harvest may use is the hard one.
    gleanwell::OpenFileBudget::raiseLimit();
    // A file grown past the limit of file sizes is a write that fails.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    gleanwell::setUpApplication();

    std::optional<QSocketNotifier> stopper;
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        stopper.emplace(g_signalPipe[0], QSocketNotifier::Read);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            gleanwell::catchUnlessIgnored(sig, onSignal);
    }

    gleanwell::MainWindow window;
    if (stopper) {
        QObject::connect(&*stopper, &QSocketNotifier::activated, &app, [&window] {
            // Nobody can be asked now: the addresses not saved go to a file of their own.
            QString why;
            const QString kept = window.keepUnsavedRows(&why);
            if (!kept.isEmpty())
                std::fprintf(stderr, "gleanwell: the addresses not saved are kept in %s\n", qPrintable(kept));
            else if (!why.isEmpty())
                std::fprintf(stderr, "gleanwell: the addresses not saved could not be kept (%s)\n", qPrintable(why));
            QCoreApplication::quit();
        });
    }
    // A new copy started by File > New comes up minimized.
    if (QApplication::arguments().contains(QStringLiteral("--minimized")))
        window.showMinimized();
    else
        window.show();
    return app.exec();
}
