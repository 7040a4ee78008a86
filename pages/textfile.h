#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace gleanwell {

// Incremental UTF-8 check: strict (no overlong forms, no surrogates, nothing
// above U+10FFFF), fed in pieces of any size.
class Utf8Validator final
{
public:
    void feed(const char *data, std::size_t size);
    // True when everything fed so far is valid and no sequence is left open.
    bool finish() const { return m_valid && m_need == 0; }
    bool valid() const { return m_valid; }
    // Nothing but ASCII so far: Latin-1 and UTF-8 read the same.
    bool ascii() const { return m_ascii; }

private:
    bool m_valid = true;
    bool m_ascii = true;
    int m_need = 0; // continuation bytes still expected
    std::uint8_t m_lo = 0x80; // allowed range of the next continuation byte
    std::uint8_t m_hi = 0xBF;
};

// UTF-8 bytes as text, every character kept: a U+FEFF at the start is a
// character here, not a byte-order mark to drop (QString::fromUtf8 drops it).
QString fromUtf8Exact(const char *data, qsizetype size);

// Whether the bytes are valid UTF-8, as Utf8Validator judges them.
bool isUtf8(const char *data, qsizetype size);

// One line or word as text: UTF-8 when its bytes are valid UTF-8, else
// Latin-1, whatever the bytes around it are.
QString decodeBytes(const char *data, qsizetype size);

// A file's bytes as text, each line decoded on its own as decodeBytes()
// does, so one stray byte never changes the other lines. A leading
// byte-order mark is not part of the text. Line ends are kept.
QString decodeText(const QByteArray &bytes);

// Cuts text into lines: a carriage return, a carriage return and a line feed,
// or a line feed ends a line; a last line without an end counts too.
QStringList splitLines(const QString &text);

// The lines of a file's bytes, decoded as decodeText() would: the same as
// splitLines(decodeText(bytes)) without the whole text in between.
QStringList decodeLines(const QByteArray &bytes);
// The same, line by line, without a list.
void decodeLines(const QByteArray &bytes, const std::function<void(QString &&)> &sink);
// About how many lines the bytes hold, to reserve room.
qsizetype lineCountHint(const QByteArray &bytes);

struct TextLinesResult
{
    bool ok = false;
    QString error; // why the file could not be read, for a message
    QStringList lines;
};

TextLinesResult readTextLines(const QString &path);

} // namespace gleanwell
