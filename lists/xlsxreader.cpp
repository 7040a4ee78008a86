#include "xlsxreader.h"

#include <QHash>
#include <QXmlStreamReader>

#include <zlib.h>

#include <cstring>

namespace gleanwell::xlsxreader {

namespace {

quint16 le16(const char *p)
{
    return quint16(quint8(p[0]) | quint8(p[1]) << 8);
}

quint32 le32(const char *p)
{
    return quint32(le16(p)) | quint32(le16(p + 2)) << 16;
}

// One entry of the zip's central directory.
struct Entry
{
    quint16 method = 0;
    quint32 packedSize = 0;
    quint32 size = 0;
    quint32 localHeader = 0;
};

class Zip
{
public:
    explicit Zip(const QByteArray &bytes) : m_bytes(bytes) { }

    // Reads the central directory; false with error set when it is broken.
    bool open()
    {
        const char *p = m_bytes.constData();
        const qsizetype n = m_bytes.size();
        // The end record is within the last 22 + 65535 bytes.
        qsizetype end = -1;
        for (qsizetype i = n - 22; i >= 0 && i >= n - 22 - 65535; --i) {
            if (std::memcmp(p + i, "PK\5\6", 4) == 0) {
                end = i;
                break;
            }
        }
        if (end < 0)
            return fail(QStringLiteral("it is no zip archive: the end of its table of contents is missing"));
        const quint16 count = le16(p + end + 10);
        const quint32 dirSize = le32(p + end + 12);
        const quint32 dirOffset = le32(p + end + 16);
        if (count > kMaxEntries)
            return fail(QStringLiteral("it holds more than %1 parts").arg(kMaxEntries));
        if (qint64(dirOffset) + dirSize > end)
            return fail(QStringLiteral("its table of contents lies outside the file"));
        qsizetype at = dirOffset;
        const qsizetype dirEnd = qsizetype(dirOffset) + dirSize;
        for (quint16 i = 0; i < count; ++i) {
            if (at + 46 > dirEnd || std::memcmp(p + at, "PK\1\2", 4) != 0)
                return fail(QStringLiteral("its table of contents is broken"));
            Entry e;
            e.method = le16(p + at + 10);
            e.packedSize = le32(p + at + 20);
            e.size = le32(p + at + 24);
            const quint16 nameLength = le16(p + at + 28);
            const quint16 extraLength = le16(p + at + 30);
            const quint16 commentLength = le16(p + at + 32);
            e.localHeader = le32(p + at + 42);
            const qsizetype next = at + 46 + nameLength + extraLength + commentLength;
            if (next > dirEnd)
                return fail(QStringLiteral("its table of contents is broken"));
            m_entries.insert(QString::fromUtf8(p + at + 46, nameLength), e);
            at = next;
        }
        return true;
    }

    bool contains(const QString &name) const { return m_entries.contains(name); }

    // The unpacked bytes of the named part; false with error set.
    bool read(const QString &name, QByteArray &out)
    {
        const auto it = m_entries.constFind(name);
        if (it == m_entries.cend())
            return fail(QStringLiteral("the part %1 is missing").arg(name));
        const Entry &e = it.value();
        const char *p = m_bytes.constData();
        const qint64 n = m_bytes.size();
        if (qint64(e.localHeader) + 30 > n || std::memcmp(p + e.localHeader, "PK\3\4", 4) != 0)
            return fail(QStringLiteral("the part %1 is broken").arg(name));
        const qint64 data = qint64(e.localHeader) + 30 + le16(p + e.localHeader + 26) + le16(p + e.localHeader + 28);
        if (data + e.packedSize > n)
            return fail(QStringLiteral("the part %1 lies outside the file").arg(name));
        if (e.size > kMaxEntrySize)
            return fail(QStringLiteral("the part %1 is too large").arg(name));
        // Deflate packs at most about 1032 to 1: a larger stated size is a lie.
        if (e.method == 8 && qint64(e.size) > qint64(e.packedSize) * 1032 + 1024)
            return fail(QStringLiteral("the part %1 is broken").arg(name));
        if (e.method == 0) {
            if (e.packedSize != e.size)
                return fail(QStringLiteral("the part %1 is broken").arg(name));
            out = QByteArray(p + data, e.size);
            return true;
        }
        if (e.method != 8)
            return fail(QStringLiteral("the part %1 is packed in a way this program does not read").arg(name));
        return inflateRaw(name, p + data, e.packedSize, e.size, out);
    }

    QString error() const { return m_error; }

private:
    bool fail(const QString &why)
    {
        m_error = why;
        return false;
    }

    // Unpacks to at most the size the directory gives (itself bounded): a
    // part that unpacks to more is refused, whatever its header claimed.
    bool inflateRaw(const QString &name, const char *in, quint32 inSize, quint32 size, QByteArray &out)
    {
        out.resize(qsizetype(size));
        z_stream z{};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
            return fail(QStringLiteral("could not unpack %1").arg(name));
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in));
        z.avail_in = inSize;
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = size;
        int status = inflate(&z, Z_FINISH);
        if (status == Z_BUF_ERROR && z.avail_out == 0) {
            // Full: is there more?
            char probe;
            z.next_out = reinterpret_cast<Bytef *>(&probe);
            z.avail_out = 1;
            status = inflate(&z, Z_FINISH);
            if (status != Z_STREAM_END || z.avail_out == 0) {
                inflateEnd(&z);
                return fail(QStringLiteral("the part %1 unpacks to more than its stated size").arg(name));
            }
        }
        const uLong total = z.total_out;
        inflateEnd(&z);
        if (status != Z_STREAM_END || total != size)
            return fail(QStringLiteral("the part %1 is broken").arg(name));
        return true;
    }

    const QByteArray &m_bytes;
    QHash<QString, Entry> m_entries;
    QString m_error;
};

// A target of a relationship as a part name: relative to xl/, or absolute.
QString partName(const QString &target)
{
    QString name = target.startsWith(u'/') ? target.mid(1) : QStringLiteral("xl/") + target;
    // "xl/../x" and the like: resolve the dots so the name matches the directory.
    QStringList parts;
    for (const QString &piece : name.split(u'/')) {
        if (piece == QLatin1String(".."))
            parts.isEmpty() ? void() : parts.removeLast();
        else if (!piece.isEmpty() && piece != QLatin1String("."))
            parts << piece;
    }
    return parts.join(u'/');
}

// The relationship id of the first sheet in xl/workbook.xml.
QString firstSheetId(const QByteArray &xml)
{
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && r.name() == QLatin1String("sheet")) {
            // r:id, in the namespace of relationships
            for (const QXmlStreamAttribute &a : r.attributes()) {
                if (a.name() == QLatin1String("id"))
                    return a.value().toString();
            }
            return QString();
        }
    }
    return QString();
}

// From xl/_rels/workbook.xml.rels: the target of id, and the shared strings part.
void readRelationships(const QByteArray &xml, const QString &id, QString &sheet, QString &sharedStrings)
{
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        r.readNext();
        if (!r.isStartElement() || r.name() != QLatin1String("Relationship"))
            continue;
        const QXmlStreamAttributes a = r.attributes();
        const QString target = a.value(QLatin1String("Target")).toString();
        if (a.value(QLatin1String("Id")) == id)
            sheet = partName(target);
        if (a.value(QLatin1String("Type")).endsWith(QLatin1String("/sharedStrings")))
            sharedStrings = partName(target);
    }
}

// The most of one cell's text kept: four times what a cell may hold.
constexpr qsizetype kMaxCellText = 32767 * 4;

// The text of the element the reader is on, the text of every <t> in it
// (a rich text's runs), without phonetic guides (<rPh>).
QString itemText(QXmlStreamReader &r)
{
    QString text;
    int depth = 1;
    int skip = 0; // inside <rPh>
    bool inT = false;
    while (depth > 0 && !r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            ++depth;
            if (r.name() == QLatin1String("rPh"))
                ++skip;
            else if (r.name() == QLatin1String("t") && skip == 0)
                inT = true;
        } else if (r.isEndElement()) {
            --depth;
            if (r.name() == QLatin1String("rPh"))
                --skip;
            else if (r.name() == QLatin1String("t"))
                inT = false;
        } else if (r.isCharacters() && inT) {
            text += r.text().left(qMax<qsizetype>(0, kMaxCellText - text.size()));
        }
    }
    return text;
}

bool readSharedStrings(const QByteArray &xml, QStringList &strings, QString &error)
{
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && r.name() == QLatin1String("si")) {
            if (strings.size() >= kMaxCells) {
                error = QStringLiteral("its table of texts is too long");
                return false;
            }
            strings << itemText(r);
        }
    }
    if (r.hasError()) {
        error = QStringLiteral("its table of texts is broken (%1)").arg(r.errorString());
        return false;
    }
    return true;
}

// "AB12" -> column 27 (0-based); -1 when the reference is not one.
int columnOf(QStringView ref)
{
    int column = 0;
    qsizetype i = 0;
    while (i < ref.size() && ref[i] >= u'A' && ref[i] <= u'Z') {
        column = column * 26 + (ref[i].unicode() - 'A' + 1);
        if (column > kMaxColumns)
            return -1;
        ++i;
    }
    return i == 0 ? -1 : column - 1;
}

// The text of the <v> element the reader is on, cut where a cell's text
// ends (a number of a million digits is no address either).
QString valueText(QXmlStreamReader &r)
{
    QString text;
    int depth = 1;
    while (depth > 0 && !r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            ++depth;
        } else if (r.isEndElement()) {
            --depth;
        } else if (r.isCharacters() && text.size() < kMaxCellText) {
            text += r.text().left(kMaxCellText - text.size());
        }
    }
    return text;
}

// The text of a <c> element the reader is on.
QString cellText(QXmlStreamReader &r, QStringView type, const QStringList &shared)
{
    QString value;
    QString inlineText;
    int depth = 1;
    while (depth > 0 && !r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            if (r.name() == QLatin1String("v")) {
                value = valueText(r);
            } else if (r.name() == QLatin1String("is")) {
                inlineText = itemText(r);
            } else {
                ++depth;
            }
        } else if (r.isEndElement()) {
            --depth;
        }
    }
    if (type == QLatin1String("s")) {
        bool ok = false;
        const qsizetype index = value.trimmed().toLongLong(&ok);
        return ok && index >= 0 && index < shared.size() ? shared.at(index) : QString();
    }
    if (type == QLatin1String("inlineStr"))
        return inlineText;
    return value;
}

} // namespace

bool looksLikeZip(const QByteArray &bytes)
{
    return bytes.startsWith("PK\3\4");
}

Sheet readFirstSheet(const QByteArray &bytes)
{
    Sheet sheet;
    Zip zip(bytes);
    const auto failed = [&sheet](const QString &why) {
        sheet.error = why;
        sheet.rows.clear();
        return sheet;
    };
    if (!zip.open())
        return failed(zip.error());
    QByteArray workbook;
    QByteArray rels;
    if (!zip.read(QStringLiteral("xl/workbook.xml"), workbook)
        || !zip.read(QStringLiteral("xl/_rels/workbook.xml.rels"), rels))
        return failed(QStringLiteral("it is no workbook (%1)").arg(zip.error()));
    const QString id = firstSheetId(workbook);
    QString sheetPart;
    QString sharedPart;
    if (!id.isEmpty())
        readRelationships(rels, id, sheetPart, sharedPart);
    rels.clear();
    workbook.clear();
    if (sheetPart.isEmpty())
        return failed(QStringLiteral("its first sheet could not be found"));
    QStringList shared;
    if (!sharedPart.isEmpty() && zip.contains(sharedPart)) {
        QByteArray xml;
        if (!zip.read(sharedPart, xml))
            return failed(zip.error());
        QString error;
        if (!readSharedStrings(xml, shared, error))
            return failed(error);
    }
    QByteArray xml;
    if (!zip.read(sheetPart, xml))
        return failed(zip.error());

    QXmlStreamReader r(xml);
    qsizetype cells = 0;
    qsizetype rowIndex = -1;
    int nextColumn = 0;
    while (!r.atEnd()) {
        r.readNext();
        if (!r.isStartElement())
            continue;
        if (r.name() == QLatin1String("row")) {
            bool ok = false;
            const qsizetype number = r.attributes().value(QLatin1String("r")).toLongLong(&ok);
            // Rows come in order; a number that goes back or beyond the sheet is not trusted.
            rowIndex = ok && number - 1 > rowIndex && number <= kMaxRows ? number - 1 : rowIndex + 1;
            if (rowIndex >= kMaxRows)
                return failed(QStringLiteral("its first sheet has more than %1 rows").arg(kMaxRows));
            nextColumn = 0;
        } else if (r.name() == QLatin1String("c")) {
            if (rowIndex < 0)
                rowIndex = 0;
            const QXmlStreamAttributes a = r.attributes();
            const int named = columnOf(a.value(QLatin1String("r")));
            const int column = named >= nextColumn ? named : nextColumn;
            if (column >= kMaxColumns)
                return failed(QStringLiteral("its first sheet has more than %1 columns").arg(kMaxColumns));
            nextColumn = column + 1;
            const QString type = a.value(QLatin1String("t")).toString();
            QString text = cellText(r, type, shared);
            if (text.isEmpty())
                continue;
            if (sheet.rows.size() <= rowIndex) {
                cells += rowIndex + 1 - sheet.rows.size();
                if (cells > kMaxCells)
                    return failed(QStringLiteral("its first sheet is too large"));
                sheet.rows.resize(rowIndex + 1);
            }
            QStringList &row = sheet.rows[rowIndex];
            if (row.size() <= column) {
                cells += column + 1 - row.size();
                if (cells > kMaxCells)
                    return failed(QStringLiteral("its first sheet is too large"));
                row.resize(column + 1);
            }
            row[column] = std::move(text);
        }
    }
    if (r.hasError())
        return failed(QStringLiteral("its first sheet is broken (%1)").arg(r.errorString()));
    sheet.ok = true;
    return sheet;
}

} // namespace gleanwell::xlsxreader
