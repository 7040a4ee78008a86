#include "csv.h"

#include "pages/textfile.h"
#include "rowbuffers.h"

#include <algorithm>
#include <cstring>

namespace gleanwell::csv {

namespace {

using rowbuffers::Output;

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

QByteArray write(const QVector<ResultRow> &rows, bool withHeader)
{
    qsizetype estimate = 32;
    for (const ResultRow &r : rows)
        estimate += r.address.size() + r.url.size() + r.status.size() + 3;
    Output out(estimate + estimate / 8);
    if (withHeader) {
        out.put(QByteArray(kHeader));
        out.put('\n');
    }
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

using rowbuffers::bomLength;
using rowbuffers::Column;

// The line, from 1, that byte `pos` is on: CR, LF and CR LF each end one.
qsizetype lineNumber(const char *p, qsizetype pos)
{
    qsizetype line = 1;
    for (qsizetype i = 0; i < pos; ++i) {
        if (p[i] == '\n' || (p[i] == '\r' && (i + 1 >= pos || p[i + 1] != '\n')))
            ++line;
    }
    return line;
}

} // namespace

bool startsWithHeader(const QByteArray &bytes)
{
    const QByteArrayView rest = QByteArrayView(bytes).sliced(bomLength(bytes));
    const QByteArrayView header(kHeader);
    return rest.startsWith(header)
            && (rest.size() == header.size() || rest.at(header.size()) == '\n' || rest.at(header.size()) == '\r');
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
    const char *p = bytes.constData();
    const qsizetype n = bytes.size();
    qsizetype i = bomLength(bytes) + qsizetype(std::strlen(kHeader));
    if (i < n && p[i] == '\r')
        ++i;
    if (i < n && p[i] == '\n')
        ++i;
    result.rows.reserve(lineCountHint(bytes));

    // Fields as RFC 4180 has them: quoted fields may hold commas, doubled
    // quotes and line ends; a record ends at CR, LF or CR LF.
    Column columns[3];
    std::string unquoted[4]; // the fourth for the fields after the third, which are left out
    const char *texts[3] = {};
    qsizetype sizes[3] = {};
    while (i < n) {
        const qsizetype recordStart = i;
        int fields = 0;
        for (;;) {
            const char *text;
            qsizetype size;
            if (p[i] == '"') {
                std::string &field = unquoted[std::min(fields, 3)];
                field.clear();
                const qsizetype quote = i++;
                bool closed = false;
                while (i < n) {
                    if (p[i] == '"') {
                        if (i + 1 < n && p[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        closed = true;
                        break;
                    }
                    field += p[i++];
                }
                if (!closed) {
                    // The rest of the input would be one field: refuse it.
                    result.errorLine = lineNumber(p, quote);
                    result.error = QStringLiteral("the quote that begins a field here is never closed");
                    return result;
                }
                // Anything between the closing quote and the separator belongs to the field too.
                while (i < n && p[i] != ',' && p[i] != '\r' && p[i] != '\n')
                    field += p[i++];
                text = field.data();
                size = qsizetype(field.size());
            } else {
                const qsizetype start = i;
                while (i < n && p[i] != ',' && p[i] != '\r' && p[i] != '\n')
                    ++i;
                text = p + start;
                size = i - start;
            }
            if (fields < 3) {
                texts[fields] = text;
                sizes[fields] = size;
            }
            ++fields;
            if (i < n && p[i] == ',') {
                ++i;
                continue;
            }
            break;
        }
        // The row is decoded on its own, as a line of plain text is.
        Utf8Validator v;
        v.feed(p + recordStart, std::size_t(i - recordStart));
        const bool utf8 = v.finish() && !v.ascii();
        if (i < n && p[i] == '\r')
            ++i;
        if (i < n && p[i] == '\n')
            ++i;
        ResultRow row;
        for (int f = 0; f < std::min(fields, 3); ++f) {
            const QString value = columns[f].take(texts[f], sizes[f], utf8);
            if (f == 0) {
                row.address = value;
            } else if (f == 1) {
                row.url = value;
                row.hasUrl = !value.isEmpty();
            } else {
                row.status = value;
                row.hasStatus = !value.isEmpty();
            }
        }
        result.rows.append(std::move(row));
    }
    return result;
}

} // namespace gleanwell::csv
