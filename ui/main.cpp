#include "application.h"
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char **argv)
{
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
