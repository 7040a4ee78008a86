// The page scanner against the rule it implements, written out plainly:
// lines behind spaces, sixteen replacements in turn, words between spaces.
#include "engine/textfile.h"
#include "engine/wordscanner.h"

#include <QStringList>

#include <cstdlib>

namespace {

QStringList reference(const QByteArray &bytes)
{
    QString text;
    for (const QString &line : gleanwell::splitLines(gleanwell::decodeText(bytes)))
        text += QLatin1Char(' ') + line;
    for (const char *s : {">", "<", "=", "mailto", ":", "/", "\\", "^", "'", ";", "!", "&nbsp", "href", "?", "http", "%"})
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
            out << word;
        }
        word.clear();
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    gleanwell::WordScanner whole;
    whole.feed(bytes.constData(), size);
    whole.finish();
    const QStringList found = whole.addresses();

    // The same page in pieces of a size the input chooses.
    const std::size_t piece = size ? 1 + data[0] % 17 : 1;
    gleanwell::WordScanner pieces;
    for (std::size_t at = 0; at < size; at += piece)
        pieces.feed(bytes.constData() + at, std::min(piece, size - at));
    pieces.finish();

    if (pieces.addresses() != found || reference(bytes) != found)
        std::abort();
    return 0;
}
