#include "cliapp.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Gleanwell"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GLEANWELL_VERSION));
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return gleanwell::cli::run(arguments);
}
