#include "form1.h"

#include <QApplication>
#include <QFont>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Gleanwell"));
    QApplication::setApplicationDisplayName(QStringLiteral("Gleanwell"));
    QApplication::setApplicationVersion(QStringLiteral(GLEANWELL_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("org.example.Gleanwell"));
    QFont::insertSubstitution(QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"));

    gleanwell::Form1 window;
    // A new copy started by File > New comes up minimized.
    if (QApplication::arguments().contains(QStringLiteral("--minimized")))
        window.showMinimized();
    else
        window.show();
    return app.exec();
}
