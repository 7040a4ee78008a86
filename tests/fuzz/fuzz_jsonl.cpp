// Any input reads as JSON Lines without harm: rows, or the number of a line
// and what is wrong with it. Rows written as JSON Lines read back as the
// same rows as their CSV round trip gives, and every line written is one
// object that Qt's own JSON reader reads to the same three texts.
#include "export/csv.h"
#include "cli/jsonlines.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

using gleanwell::ResultRow;
namespace csv = gleanwell::csv;
namespace jsonl = gleanwell::jsonl;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// The text as JSON Lines can carry it: half a surrogate pair becomes U+FFFD.
QString whole(const QString &text)
{
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (out.at(i).isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate())
            ++i;
        else if (out.at(i).isSurrogate())
            out[i] = QChar(QChar::ReplacementCharacter);
    }
    return out;
}

// Whether Qt's JSON reader read `ours` as `qt`. That reader drops a U+FEFF
// that begins a string without escapes (it decodes such a string as
// QString::fromUtf8 does) and keeps it in a string with escapes.
bool readAlike(const QString &qt, const QString &ours)
{
    return qt == ours || (ours.startsWith(QChar(0xFEFF)) && qt == QStringView(ours).mid(1));
}

void agreesWithQt(const QByteArray &written, const QVector<ResultRow> &rows)
{
    const QList<QByteArray> lines = written.split('\n');
    check(lines.size() == rows.size() + 1 && lines.last().isEmpty());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        check(lines.at(i).startsWith("{\"address\":"));
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(lines.at(i), &error);
        check(error.error == QJsonParseError::NoError && doc.isObject());
        const QJsonObject object = doc.object();
        check(object.size() == 3);
        check(readAlike(object.value(QLatin1String("address")).toString(), rows.at(i).address));
        check(readAlike(object.value(QLatin1String("url")).toString(), rows.at(i).url));
        check(readAlike(object.value(QLatin1String("status")).toString(), rows.at(i).status));
    }
}

// Rows that hold whole characters only, as both readers make them.
void roundTrip(const QVector<ResultRow> &rows)
{
    const QByteArray written = jsonl::write(rows);
    check(jsonl::startsWithObject(written) == !rows.isEmpty());
    const jsonl::ParseResult back = jsonl::parse(written);
    check(back.ok());
    check(back.rows == csv::parse(csv::write(rows)).rows);
    check(jsonl::write(back.rows) == written);
    agreesWithQt(written, back.rows);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    const jsonl::ParseResult read = jsonl::parse(bytes);
    if (read.ok()) {
        check(read.error.isEmpty());
        roundTrip(read.rows);
    } else {
        check(!read.error.isEmpty() && read.errorLine >= 1
              && read.errorLine <= bytes.count('\n') + bytes.count('\r') + 1);
    }
    roundTrip(csv::parse(bytes).rows);

    // Any UTF-16 at all, half surrogate pairs included.
    const QString units(reinterpret_cast<const QChar *>(data), qsizetype(size / 2));
    const ResultRow row = ResultRow::full(units, units.mid(units.size() / 2), units.left(3));
    const jsonl::ParseResult back = jsonl::parse(jsonl::write({row}));
    check(back.ok() && back.rows.size() == 1);
    check(back.rows.at(0).address == whole(row.address) && back.rows.at(0).url == whole(row.url)
          && back.rows.at(0).status == whole(row.status));
    roundTrip(back.rows);
    return 0;
}
