// The page scanner against the rule it implements, written out plainly:
// lines behind spaces, sixteen replacements in turn, words between spaces,
// each word decoded on its own.
#include "engine/textfile.h"
#include "engine/wordscanner.h"

#include <QStringList>

#include <cstdlib>
#include <cstring>

namespace {

QStringList reference(const QByteArray &bytes)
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

    // The same again, letting go of every word longer than a few bytes and
    // reading it back from the page when it holds an address.
    gleanwell::WordScanner rereading;
    rereading.setLongWordLimit(1 + (size ? data[size - 1] % 9 : 0));
    rereading.setRereader([&bytes](std::uint64_t offset, char *out, std::size_t n) {
        if (offset + n > std::uint64_t(bytes.size()))
            return false;
        std::memcpy(out, bytes.constData() + offset, n);
        return true;
    });
    for (std::size_t at = 0; at < size; at += piece)
        rereading.feed(bytes.constData() + at, std::min(piece, size - at));
    rereading.finish();

    if (pieces.addresses() != found || rereading.addresses() != found || rereading.rereadFailed()
        || reference(bytes) != found)
        std::abort();
    return 0;
}
