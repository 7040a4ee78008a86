#include "consoletoolkit.h"

#include <cstdio>

namespace gleanwell {

void ConsoleToolkit::printError(const QString &text)
{
    const QByteArray line = "gleanwell-cli: " + text.toUtf8() + "\n";
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    std::fflush(stderr);
}

Toolkit::Answer ConsoleToolkit::messageBox(const QString &text, Buttons buttons)
{
    messages << text;
    if (printMessages)
        printError(text);
    // Nobody is there to say yes.
    return buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
}

void ConsoleToolkit::errorBox(const QString &, const QString &text)
{
    if (printMessages)
        printError(QString(text).replace(QLatin1String("\r\n"), QLatin1String(": ")));
}

QString ConsoleToolkit::openFileName(const QString &)
{
    return openAnswer;
}

QString ConsoleToolkit::saveFileName(const QString &)
{
    return saveAnswer;
}

} // namespace gleanwell
