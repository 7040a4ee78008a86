#pragma once

// The word rule written out plainly, for comparing the scanner against:
// lines behind spaces, sixteen replacements in turn, words between spaces,
// each word decoded on its own. Slow and obviously right.
#include "pages/textfile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

inline QStringList referenceScan(const QByteArray &bytes)
{
    // Bytes as Latin-1 characters, one for one, until each word is decoded
    // on its own at the end.
    const QByteArray page = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
    QString text;
    for (const QString &line : gleanwell::splitLines(QString::fromLatin1(page)))
        text += QLatin1Char(' ') + line;
    for (const char *s :
         {">", "<", "=", "mailto", ":", "/", "\\", "^", "'", ";", "!", "&nbsp", "href", "?", "http", "%"})
        text.replace(QLatin1String(s), QLatin1String(" "));
    QStringList out;
    QString word;
    for (QChar c : std::as_const(text)) {
        if (c != u' ') {
            word += c;
            continue;
        }
        if (word.indexOf(u'@', 1) >= 1) {
            if (word.startsWith(u'"'))
                word.remove(0, 1);
            if (word.endsWith(u'"'))
                word.chop(1);
            const QByteArray wordBytes = word.toLatin1();
            out << gleanwell::decodeBytes(wordBytes.constData(), wordBytes.size());
        }
        word.clear();
    }
    return out;
}
