#include "csv.h"

#include "engine/textfile.h"

namespace gleanwell::csv {

void appendField(QByteArray &out, const QString &field)
{
    const QByteArray bytes = field.toUtf8();
    bool quote = false;
    for (char c : bytes) {
        if (c == ',' || c == '"' || c == '\r' || c == '\n') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        out += bytes;
        return;
    }
    out += '"';
    for (char c : bytes) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

QByteArray write(const QVector<ResultRow> &rows)
{
    QByteArray out;
    out.reserve(32 + rows.size() * 48);
    out += kHeader;
    out += '\n';
    for (const ResultRow &r : rows) {
        appendField(out, r.address);
        out += ',';
        appendField(out, r.url);
        out += ',';
        appendField(out, r.status);
        out += '\n';
    }
    return out;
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
    if (any || !field.isEmpty() || !fields.isEmpty()) {
        fields << field;
        out << fields;
    }
    return out;
}

} // namespace

ParseResult parse(const QString &text)
{
    ParseResult result;
    const QLatin1String header(kHeader);
    const bool csv = text.startsWith(header)
        && (text.size() == header.size() || text.at(header.size()) == u'\n' || text.at(header.size()) == u'\r');
    if (!csv) {
        const QStringList lines = splitLines(text);
        result.rows.reserve(lines.size());
        for (const QString &line : lines)
            result.rows.append(ResultRow::addressOnly(line));
        return result;
    }
    result.isCsv = true;
    const QVector<QStringList> recs = records(text);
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
