#pragma once

// The buffers the row formats share: bytes appended through a raw pointer
// while writing, and one column's texts while reading.

#include "pages/textfile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstring>
#include <string>

namespace gleanwell::rowbuffers {

// The length of a UTF-8 byte-order mark at the start of the bytes: 3 or 0.
inline qsizetype bomLength(const QByteArray &bytes)
{
    return bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
}

// Bytes appended through a raw pointer; the buffer grows by doubling.
class Output
{
public:
    explicit Output(qsizetype capacity) { m_buf.resize(qMax<qsizetype>(capacity, 64)); }
    char *room(qsizetype n)
    {
        if (m_size + n > m_buf.size())
            m_buf.resize(qMax(m_buf.size() * 2, m_size + n));
        char *p = m_buf.data() + m_size;
        m_size += n;
        return p;
    }
    void put(char c) { *room(1) = c; }
    void put(QByteArrayView b) { std::memcpy(room(b.size()), b.data(), std::size_t(b.size())); }
    QByteArray take()
    {
        m_buf.truncate(m_size);
        return std::move(m_buf);
    }

private:
    QByteArray m_buf;
    qsizetype m_size = 0;
};

// Texts of one column in a row after row: a value equal to the one above
// shares its text instead of holding a copy (a page's URL, a status).
class Column
{
public:
    QString take(const char *p, qsizetype n, bool utf8)
    {
        if (utf8 == m_utf8 && m_last.size() == std::size_t(n) && std::memcmp(m_last.data(), p, std::size_t(n)) == 0)
            return m_text;
        m_last.assign(p, std::size_t(n));
        m_utf8 = utf8;
        m_text = utf8 ? fromUtf8Exact(p, n) : QString::fromLatin1(p, n);
        return m_text;
    }

private:
    std::string m_last;
    bool m_utf8 = false;
    QString m_text;
};

} // namespace gleanwell::rowbuffers
