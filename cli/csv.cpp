/*
 * Turns result rows into CSV bytes and reads them back. Writing sends the three texts of a row
 * through appendField into one growing buffer, with quotes only where they are needed. Reading
 * first looks for the header line: with it, the decoded text is split into records that are mapped
 * to rows by position; without it, the lines become rows that hold an address alone.
 */
#include "csv.h"

#include "engine/textfile.h"

#include <cstring>

namespace gleanwell::csv {

namespace {

// Bytes appended through a raw pointer; the buffer grows by doubling.
class Output
{
public:
    explicit Output(qsizetype capacity) { m_buf.resize(qMax<qsizetype>(capacity, 64)); }
    // Returns where the next n bytes go and counts them as written at once. Use the pointer before
    // the next call, which may move the buffer. A negative n shortens the output.
    char *room(qsizetype n)
    {
        if (m_size + n > m_buf.size())
            m_buf.resize(qMax(m_buf.size() * 2, m_size + n));
        char *p = m_buf.data() + m_size;
        m_size += n;
        return p;
    }
    void put(char c) { *room(1) = c; }
    void put(const QByteArray &b) { std::memcpy(room(b.size()), b.constData(), std::size_t(b.size())); }
    QByteArray take()
    {
        // Cuts off the unused capacity. m_size is not reset, so this has to be the last call.
        m_buf.truncate(m_size);
        return std::move(m_buf);
    }

private:
    QByteArray m_buf;
    qsizetype m_size = 0;
};

void appendField(Output &out, const QString &field)
{
    // Plain ASCII without a character that needs quotes goes straight in.
    const char16_t *p = reinterpret_cast<const char16_t *>(field.constData());
    const qsizetype n = field.size();
    char *d = out.room(n);
    qsizetype i = 0;
    for (; i < n; ++i) {
        const char16_t c = p[i];
        if (c >= 0x80 || c == u',' || c == u'"' || c == u'\r' || c == u'\n')
            break;
        d[i] = char(c);
    }
    if (i == n)
        return;
    out.room(-n); // give the room back and take the long way
    // Bytes can be compared from here on, because in UTF-8 the bytes of a non-ASCII character are
    // 0x80 or above. The field a"b leaves as "a""b".
    const QByteArray bytes = field.toUtf8();
    bool quote = false;
    for (char c : bytes) {
        if (c == ',' || c == '"' || c == '\r' || c == '\n') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        out.put(bytes);
        return;
    }
    out.put('"');
    for (char c : bytes) {
        if (c == '"')
            out.put('"');
        out.put(c);
    }
    out.put('"');
}

} // namespace

QByteArray write(const QVector<ResultRow> &rows)
{
    // 32 covers the header's 19 bytes, and 3 the two commas and the line feed. Sizes are in UTF-16
    // units, so the buffer may still have to grow.
    qsizetype estimate = 32;
    for (const ResultRow &r : rows)
        estimate += r.address.size() + r.url.size() + r.status.size() + 3;
    Output out(estimate + estimate / 8);
    out.put(QByteArray(kHeader));
    out.put('\n');
    for (const ResultRow &r : rows) {
        appendField(out, r.address);
        out.put(',');
        appendField(out, r.url);
        out.put(',');
        appendField(out, r.status);
        out.put('\n');
    }
    return out.take();
}

namespace {

// Splits CSV text into records of fields. Quoted fields may hold commas,
// quotes (doubled) and line ends; a record ends at CR, LF or CR LF.
QVector<QStringList> records(QStringView text)
{
    QVector<QStringList> out;
    QStringList fields;
    QString field;
    bool inQuotes = false;
    bool any = false; // the current record has begun
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (inQuotes) {
            if (c == u'"') {
                if (i + 1 < n && text[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        // A quote opens quoting even inside a field, so ab"c,d" reads as abc,d.
        if (c == u'"') {
            inQuotes = true;
            any = true;
        } else if (c == u',') {
            fields << field;
            field.clear();
            any = true;
        } else if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
                ++i;
            fields << field;
            out << fields;
            fields.clear();
            field.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    // After a final line end nothing is pending and no extra record appears. A last line of just
    // "" is known only by `any`.
    if (any || !field.isEmpty() || !fields.isEmpty()) {
        fields << field;
        out << fields;
    }
    return out;
}

} // namespace

bool startsWithHeader(const QByteArray &bytes)
{
    const QByteArray header(kHeader);
    // A line end or nothing must follow, so address,url,status2 is not taken for the header.
    return bytes.startsWith(header)
        && (bytes.size() == header.size() || bytes.at(header.size()) == '\n' || bytes.at(header.size()) == '\r');
}

ParseResult parse(const QByteArray &bytes)
{
    ParseResult result;
    if (!startsWithHeader(bytes)) {
        result.rows.reserve(lineCountHint(bytes));
        decodeLines(bytes, [&result](QString &&line) { result.rows.append(ResultRow::addressOnly(line)); });
        return result;
    }
    result.isCsv = true;
    const QVector<QStringList> recs = records(decodeText(bytes));
    // Record 0 is the header. value() gives an empty string past the end, so short records are
    // accepted; fields after the third are ignored.
    for (qsizetype i = 1; i < recs.size(); ++i) {
        const QStringList &f = recs.at(i);
        ResultRow row;
        row.address = f.value(0);
        row.url = f.value(1);
        row.status = f.value(2);
        row.hasUrl = f.size() > 1 && !row.url.isEmpty();
        row.hasStatus = f.size() > 2 && !row.status.isEmpty();
        result.rows.append(row);
    }
    return result;
}

} // namespace gleanwell::csv
