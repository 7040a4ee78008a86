/*
 * Stands in for dialogs on a console: questions get a fixed answer, file names come from
 * openAnswer and saveAnswer, and notices are written to stderr while printMessages is true. What
 * goes to the terminal passes through printError, which escapes it line by line with visible.
 */
#include "consoletoolkit.h"

#include <cstdio>

namespace gleanwell {

QString ConsoleToolkit::visible(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || (u >= 0x7F && u <= 0x9F);
        const bool reorders = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F
                || u == 0x061C;
        if (control)
            out += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
        else if (reorders)
            out += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

void ConsoleToolkit::printError(const QString &text)
{
    // Our own messages may have several lines; each is made visible alone.
    QByteArray line;
    // Splitting must come first, since visible would turn the line feeds into \x0a.
    for (const QString &part : text.split(u'\n'))
        line += "gleanwell-cli: " + visible(part).toUtf8() + "\n";
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    std::fflush(stderr);
}

Toolkit::Answer ConsoleToolkit::messageBox(const QString &text, Buttons buttons)
{
    messages << text;
    if (printMessages)
        printError(text);
    // Nobody is there to say yes.
    return buttons == Buttons::YesNo ? Answer::No : buttons == Buttons::Ok ? Answer::Ok : Answer::Cancel;
}

void ConsoleToolkit::errorBox(const QString &, const QString &text)
{
    // A CR LF left in place would print \x0d and start a second line.
    if (printMessages)
        printError(QString(text).replace(QLatin1String("\r\n"), QLatin1String(": ")));
}

QString ConsoleToolkit::openFileName(const QString &, const QString &)
{
    return openAnswer;
}

QString ConsoleToolkit::saveFileName(const QString &, const QStringList &, int *chosenFilter)
{
    if (chosenFilter)
        *chosenFilter = 0;
    return saveAnswer;
}

} // namespace gleanwell
