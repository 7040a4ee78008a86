#pragma once

#include <QLocale>
#include <QString>

namespace gleanwell {

// Counts as both programs write them: "1,873"; "1 page", "2 pages".
inline QString thousands(qsizetype n)
{
    return QLocale(QLocale::English).toString(qlonglong(n));
}

inline QString counted(qsizetype n, const char *one, const char *many)
{
    return thousands(n) + u' ' + QLatin1String(n == 1 ? one : many);
}

// The window writes counts as its user reads them: "1.873" in German.
// Without a locale of the user's own (C, POSIX) as the command line does.
inline QLocale userLocale()
{
    const QLocale locale;
    return locale.language() == QLocale::C ? QLocale(QLocale::English) : locale;
}

inline QString localThousands(qsizetype n)
{
    return userLocale().toString(qlonglong(n));
}

inline QString localCounted(qsizetype n, const char *one, const char *many)
{
    return localThousands(n) + u' ' + QLatin1String(n == 1 ? one : many);
}

// A time taken: "0:41", "12:05", "1:02:03".
inline QString clockText(qint64 elapsedMs)
{
    const qint64 seconds = elapsedMs / 1000;
    return seconds >= 3600 ? QStringLiteral("%1:%2:%3")
                                     .arg(seconds / 3600)
                                     .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                                     .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                           : QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace gleanwell
