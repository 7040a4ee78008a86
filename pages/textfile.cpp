#include "textfile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>

namespace gleanwell {

void Utf8Validator::feed(const char *data, std::size_t size)
{
    if (!m_valid)
        return;
    const auto *p = reinterpret_cast<const std::uint8_t *>(data);
    const auto *end = p + size;
    while (p < end) {
        if (m_need == 0) {
            // Plain ASCII 32 bytes at a time, then eight.
            while (end - p >= 32) {
                std::uint64_t w[4];
                std::memcpy(w, p, 32);
                if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL)
                    break;
                p += 32;
            }
            while (end - p >= 8) {
                std::uint64_t word;
                std::memcpy(&word, p, 8);
                if (word & 0x8080808080808080ULL)
                    break;
                p += 8;
            }
            if (p == end)
                break;
            const std::uint8_t c = *p++;
            if (c < 0x80)
                continue;
            m_ascii = false;
            m_lo = 0x80;
            m_hi = 0xBF;
            if (c >= 0xC2 && c <= 0xDF) {
                m_need = 1;
            } else if (c >= 0xE0 && c <= 0xEF) {
                m_need = 2;
                if (c == 0xE0)
                    m_lo = 0xA0;
                else if (c == 0xED)
                    m_hi = 0x9F;
            } else if (c >= 0xF0 && c <= 0xF4) {
                m_need = 3;
                if (c == 0xF0)
                    m_lo = 0x90;
                else if (c == 0xF4)
                    m_hi = 0x8F;
            } else {
                m_valid = false;
                return;
            }
        } else {
            const std::uint8_t c = *p++;
            if (c < m_lo || c > m_hi) {
                m_valid = false;
                return;
            }
            m_lo = 0x80;
            m_hi = 0xBF;
            --m_need;
        }
    }
}

QString fromUtf8Exact(const char *data, qsizetype size)
{
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        return decoder.decode(QByteArrayView(data, size));
    }
    return QString::fromUtf8(data, size);
}

bool isUtf8(const char *data, qsizetype size)
{
    Utf8Validator v;
    v.feed(data, std::size_t(size));
    return v.finish();
}

QString decodeBytes(const char *data, qsizetype size)
{
    Utf8Validator v;
    v.feed(data, std::size_t(size));
    // Plain ASCII takes the quicker Latin-1 path to the same text.
    if (v.finish() && !v.ascii())
        return fromUtf8Exact(data, size);
    return QString::fromLatin1(data, size);
}

QStringList splitLines(const QString &text)
{
    QStringList lines;
    const QChar *d = text.constData();
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = d[i].unicode();
        if (c == u'\r' || c == u'\n') {
            lines.append(QString(d + start, i - start));
            if (c == u'\r' && i + 1 < n && d[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines.append(QString(d + start, n - start));
    return lines;
}

namespace {

// Index of the first CR or LF at or after i, or end.
qsizetype nextLineEnd(const char *p, qsizetype i, qsizetype end)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    for (;;) {
        // Eight bytes at a time while none of them is below 0x0E.
        while (end - i >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (((w - ones * 0x0E) & ~w & highs) != 0)
                break;
            i += 8;
        }
        const qsizetype stop = std::min(end, i + 8);
        for (; i < stop; ++i) {
            if (p[i] == '\r' || p[i] == '\n')
                return i;
        }
        if (i >= end)
            return end;
    }
}

} // namespace

namespace {

// Calls line(begin, end, lineEnd) for every line of the bytes after a
// leading byte-order mark; lineEnd is where the next line begins.
template<typename Line> void forEachLine(const QByteArray &bytes, Line line)
{
    const char *p = bytes.constData();
    const qsizetype n = bytes.size();
    qsizetype start = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (start < n) {
        const qsizetype i = nextLineEnd(p, start, n);
        qsizetype next = i + 1;
        if (i < n && p[i] == '\r' && next < n && p[next] == '\n')
            ++next;
        line(start, i, std::min(next, n));
        start = next;
    }
}

} // namespace

QString decodeText(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    const char *p = bytes.constData();
    forEachLine(bytes, [&](qsizetype begin, qsizetype end, qsizetype next) {
        text += decodeBytes(p + begin, end - begin);
        text += QLatin1String(p + end, next - end);
    });
    return text;
}

void decodeLines(const QByteArray &bytes, const std::function<void(QString &&)> &sink)
{
    const char *p = bytes.constData();
    forEachLine(bytes, [&](qsizetype begin, qsizetype end, qsizetype) { sink(decodeBytes(p + begin, end - begin)); });
}

qsizetype lineCountHint(const QByteArray &bytes)
{
    qsizetype count = 1;
    const char *p = bytes.constData();
    const char *end = p + bytes.size();
    while ((p = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p)))) != nullptr) {
        ++count;
        ++p;
    }
    return count;
}

QStringList decodeLines(const QByteArray &bytes)
{
    QStringList lines;
    lines.reserve(lineCountHint(bytes));
    decodeLines(bytes, [&lines](QString &&line) { lines.append(std::move(line)); });
    return lines;
}

TextLinesResult readTextLines(const QString &path)
{
    TextLinesResult result;
    if (QFileInfo(path).isDir()) {
        result.error = QStringLiteral("it is a folder, not a file");
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = file.errorString();
        return result;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.error = file.errorString();
        return result;
    }
    result.lines = decodeLines(bytes);
    result.ok = true;
    return result;
}

} // namespace gleanwell
