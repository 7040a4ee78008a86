#include "urllist.h"

#include "listfile.h"
#include "pages/textfile.h"
#include "url/urlrules.h"
#include "frontend/toolkit.h"

#include <QFileInfo>

#include <cstring>

namespace gleanwell::urllist {

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\f' || c == u'\v';
}

QString trimSpaces(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == u' ')
        ++begin;
    while (end > begin && text.at(end - 1) == u' ')
        --end;
    return text.mid(begin, end - begin);
}

// http:// in front of an address written without a scheme; "//host/page"
// (an address relative to a scheme) gets "http:" alone.
QString withScheme(const QString &text)
{
    if (!urlrules::schemeOf(text).isEmpty())
        return text;
    return (text.startsWith(QLatin1String("//")) ? QStringLiteral("http:") : QStringLiteral("http://")) + text;
}

} // namespace

QString queueEntry(const QString &line)
{
    qsizetype first = 0;
    while (first < line.size() && isBlank(line.at(first)))
        ++first;
    if (first == line.size() || line.at(first) == u'#')
        return QString();
    const QString trimmed = trimSpaces(line);
    return withScheme(trimmed);
}

QString typedAddressUrl(const QString &typed)
{
    return withScheme(typed);
}

QStringList entries(const QStringList &lines)
{
    QStringList urls;
    urls.reserve(lines.size());
    for (const QString &line : lines) {
        QString entry = queueEntry(line);
        if (!entry.isEmpty())
            urls.append(std::move(entry));
    }
    return urls;
}

bool read(const QString &path, Toolkit &toolkit, QStringList &urls, QString *notice)
{
    const listfile::ListFile file = listfile::read(path, listfile::Kind::Websites);
    if (!file.ok) {
        toolkit.messageBox(QStringLiteral("Could not open %1 (%2)").arg(path, file.error));
        return false;
    }
    urls = entries(file.entries);
    if (notice)
        *notice = file.notice(listfile::Kind::Websites);
    return true;
}

namespace {

// Bytes read from a list file at a time.
constexpr qsizetype kPiece = 64 * 1024;

} // namespace

bool Reader::open(const QString &path, Toolkit &toolkit, QString *notice)
{
    m_entries.clear();
    m_next = 0;
    m_streamed = false;
    m_error.clear();
    if (notice)
        notice->clear();
    m_file.close();
    m_file.setFileName(path);
    // Only the start tells a table from lines; a table, a folder or a file
    // that cannot be read goes the way read() goes.
    if (!QFileInfo(path).isDir() && m_file.open(QIODevice::ReadOnly)) {
        const QByteArray head = m_file.read(listfile::kHeadBytes);
        if (m_file.error() == QFileDevice::NoError && listfile::websitesAsLines(head, QFileInfo(path).fileName())) {
            m_streamed = true;
            if (rewind())
                return true;
            toolkit.messageBox(QStringLiteral("Could not open %1 (%2)").arg(path, m_error));
            return false;
        }
        m_file.close();
    }
    return read(path, toolkit, m_entries, notice);
}

void Reader::setEntries(const QStringList &entries)
{
    m_file.close();
    m_streamed = false;
    m_error.clear();
    m_entries = entries;
    m_next = 0;
}

bool Reader::rewind()
{
    m_next = 0;
    if (!m_streamed)
        return true;
    m_buffer.clear();
    m_pos = 0;
    m_atStart = true;
    m_atEnd = false;
    if (!m_file.seek(0)) {
        m_error = m_file.errorString();
        m_atEnd = true;
        return false;
    }
    return true;
}

bool Reader::fill()
{
    if (m_atEnd)
        return false;
    if (m_pos > 0) {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    const qsizetype had = m_buffer.size();
    m_buffer.resize(had + kPiece);
    const qint64 got = m_file.read(m_buffer.data() + had, kPiece);
    m_buffer.resize(had + qMax<qint64>(got, 0));
    if (got < 0) {
        m_error = m_file.errorString();
        m_atEnd = true;
        return false;
    }
    if (got == 0)
        m_atEnd = true;
    if (m_atStart && m_buffer.size() >= 3) {
        // A byte-order mark is not part of the first line.
        if (m_buffer.startsWith("\xEF\xBB\xBF"))
            m_pos = 3;
        m_atStart = false;
    }
    return got > 0;
}

bool Reader::nextLine(QByteArray &line)
{
    // Lines end as decodeLines() ends them: a carriage return, a carriage
    // return and a line feed, or a line feed; a last line without an end
    // counts too.
    qsizetype searched = m_pos;
    for (;;) {
        const char *data = m_buffer.constData();
        const qsizetype size = m_buffer.size();
        qsizetype end = searched;
        while (end < size && data[end] != '\r' && data[end] != '\n')
            ++end;
        // A carriage return at the end of what was read may have its line feed next.
        if (end < size && (data[end] == '\n' || end + 1 < size || m_atEnd)) {
            line = QByteArray(data + m_pos, end - m_pos);
            m_pos = end + 1;
            if (data[end] == '\r' && m_pos < size && data[m_pos] == '\n')
                ++m_pos;
            return true;
        }
        if (m_atEnd) {
            if (!m_error.isEmpty() || m_pos >= size)
                return false;
            line = QByteArray(data + m_pos, size - m_pos);
            m_pos = size;
            return true;
        }
        searched = end - m_pos; // where to look again once the buffer has moved
        fill();
        searched += m_pos;
        if (m_atStart) // a file of fewer than three bytes
            m_atStart = false;
    }
}

std::optional<QString> Reader::next()
{
    if (!m_streamed) {
        if (m_next >= m_entries.size())
            return std::nullopt;
        return m_entries.at(m_next++);
    }
    QByteArray line;
    while (nextLine(line)) {
        QString entry = queueEntry(decodeBytes(line.constData(), line.size()));
        if (!entry.isEmpty())
            return entry;
    }
    return std::nullopt;
}

} // namespace gleanwell::urllist
