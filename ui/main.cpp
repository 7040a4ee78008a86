#include "application.h"
#include "engine/harvestengine.h"
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // The limit of open files a harvest may use is the hard one.
    gleanwell::HarvestEngine::raiseOpenFileLimit();
    QApplication app(argc, argv);
    gleanwell::setUpApplication();

    gleanwell::MainWindow window;
    // A new copy started by File > New comes up minimized.
    if (QApplication::arguments().contains(QStringLiteral("--minimized")))
        window.showMinimized();
    else
        window.show();
    return app.exec();
}
