#include "application.h"

#include <QFont>
#include <QGuiApplication>

namespace gleanwell {

void setUpApplication()
{
    QGuiApplication::setApplicationName(QStringLiteral("Gleanwell"));
    // Settings live in ~/.config/Gleanwell/Gleanwell.conf.
    QGuiApplication::setOrganizationName(QStringLiteral("Gleanwell"));
    // No display name: once one is set, Qt on X11 appends " — " and that name
    // to every window title, and each title must read exactly as its caption.
    // applicationDisplayName() still answers "Gleanwell", the application name.
    QGuiApplication::setApplicationVersion(QStringLiteral(GLEANWELL_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.Gleanwell"));
    QFont::insertSubstitution(QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"));
}

} // namespace gleanwell
