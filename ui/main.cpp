#include "application.h"
#include "engine/harvestengine.h"
#include "engine/inheritedsignals.h"
#include "mainwindow.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

// SIGTERM, SIGHUP and Ctrl-C reach the event loop through a pipe, so that
// the program ends as when its window is closed: a run's folder goes too.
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
    gleanwell::HarvestEngine::raiseOpenFileLimit();
    // A file grown past the limit of file sizes is a write that fails.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    gleanwell::setUpApplication();

    std::optional<QSocketNotifier> stopper;
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        stopper.emplace(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&*stopper, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            gleanwell::catchUnlessIgnored(sig, onSignal);
    }

    gleanwell::MainWindow window;
    // A new copy started by File > New comes up minimized.
    if (QApplication::arguments().contains(QStringLiteral("--minimized")))
        window.showMinimized();
    else
        window.show();
    return app.exec();
}
