#include "xlsxfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <xlsxwriter.h>
#include <zlib.h>

namespace gleanwell {
namespace XlsxFile {

namespace {

lxw_color_t paletteColour(int colorIndex)
{
    static const lxw_color_t palette[]
            = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF};
    if (colorIndex >= 1 && colorIndex <= 8)
        return palette[colorIndex - 1];
    return LXW_COLOR_BLACK;
}

quint32 u32(const QByteArray &b, qsizetype at)
{
    const auto *p = reinterpret_cast<const uchar *>(b.constData() + at);
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint16 u16(const QByteArray &b, qsizetype at)
{
    const auto *p = reinterpret_cast<const uchar *>(b.constData() + at);
    return quint16(p[0] | p[1] << 8);
}

// One XML part of the package is whole when it ends with the closing tag of
// the element it opens with.
bool partIsWhole(const QByteArray &head, const QByteArray &tail)
{
    qsizetype i = 0;
    if (head.startsWith("<?xml")) {
        i = head.indexOf("?>");
        if (i < 0)
            return false;
        i += 2;
    }
    while (i < head.size() && (head.at(i) == '\n' || head.at(i) == '\r' || head.at(i) == ' '))
        ++i;
    if (i >= head.size() || head.at(i) != '<')
        return false;
    qsizetype end = i + 1;
    while (end < head.size() && head.at(end) != ' ' && head.at(end) != '>' && head.at(end) != '/'
           && head.at(end) != '\n' && head.at(end) != '\r')
        ++end;
    const QByteArray root = head.mid(i + 1, end - i - 1);
    const QByteArray trimmed = tail.trimmed();
    if (trimmed.endsWith("</" + root + ">"))
        return true;
    // A root element that closes itself: <root .../>
    const qsizetype close = head.indexOf('>', i);
    return close > 0 && head.at(close - 1) == '/' && trimmed.endsWith("/>");
}

// libxlsxwriter does not always notice that a write failed (a full disk):
// the package is read back, and every XML part must be complete.
QString checkPackage(const QByteArray &zip)
{
    const qsizetype eocd = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (eocd < 0 || eocd + 22 > zip.size())
        return QStringLiteral("the workbook was not written whole");
    const quint16 entries = u16(zip, eocd + 10);
    qsizetype at = qsizetype(u32(zip, eocd + 16));
    for (quint16 e = 0; e < entries; ++e) {
        if (at + 46 > zip.size() || u32(zip, at) != 0x02014b50)
            return QStringLiteral("the workbook was not written whole");
        const quint16 method = u16(zip, at + 10);
        const quint32 compressed = u32(zip, at + 20);
        const quint32 size = u32(zip, at + 24);
        const quint16 nameLength = u16(zip, at + 28);
        const qsizetype local = qsizetype(u32(zip, at + 42));
        const QByteArray name = zip.mid(at + 46, nameLength);
        at += 46 + nameLength + u16(zip, at + 30) + u16(zip, at + 32);
        if (!name.endsWith(".xml") && !name.endsWith(".rels"))
            continue;
        if (local + 30 > zip.size() || u32(zip, local) != 0x04034b50)
            return QStringLiteral("the workbook was not written whole");
        const qsizetype data = local + 30 + u16(zip, local + 26) + u16(zip, local + 28);
        if (data + qsizetype(compressed) > zip.size())
            return QStringLiteral("the workbook was not written whole");
        QByteArray head, tail;
        quint64 produced = 0;
        auto take = [&](const char *p, std::size_t n) {
            if (head.size() < 512)
                head.append(p, qsizetype(qMin<std::size_t>(n, std::size_t(512 - head.size()))));
            tail.append(p, qsizetype(n));
            if (tail.size() > 256)
                tail = tail.right(256);
            produced += n;
        };
        if (method == 0) {
            take(zip.constData() + data, compressed);
        } else if (method == 8) {
            z_stream z{};
            if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
                return QStringLiteral("could not check the workbook");
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zip.constData() + data));
            z.avail_in = compressed;
            char out[65536];
            int rc = Z_OK;
            while (rc == Z_OK) {
                z.next_out = reinterpret_cast<Bytef *>(out);
                z.avail_out = sizeof out;
                rc = inflate(&z, Z_NO_FLUSH);
                take(out, sizeof out - z.avail_out);
                if (rc == Z_BUF_ERROR && z.avail_in == 0)
                    break;
            }
            inflateEnd(&z);
            if (rc != Z_STREAM_END)
                return QStringLiteral("the workbook was not written whole");
        } else {
            continue;
        }
        if (produced != size || !partIsWhole(head, tail))
            return QStringLiteral("the workbook was not written whole; the disk may be full");
    }
    return QString();
}

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// Characters XML 1.0 cannot carry (the C0 controls but tab and line feed,
// U+FFFE, U+FFFF), and the carriage return, which an XML reader turns into
// a line feed.
bool needsEscape(QChar c)
{
    const char16_t u = c.unicode();
    return (u < 0x20 && u != u'\t' && u != u'\n') || u == 0xFFFE || u == 0xFFFF;
}

// An underscore that starts "_x" and four hex digits, which a reader would
// take for the start of an escaped character.
bool startsEscapeForm(QStringView text, qsizetype i)
{
    if (text[i] != u'_' || i + 5 >= text.size() || text[i + 1] != u'x')
        return false;
    for (qsizetype k = i + 2; k < i + 6; ++k) {
        if (!isHexDigit(text[k]))
            return false;
    }
    return true;
}

// A cell's text as the library is to be given it.
struct CellText
{
    QByteArray utf8;
    bool cut = false;
};

// Spreadsheet programs read "_xHHHH_" in a cell as the character U+HHHH.
// Every character the XML cannot carry is written so, and so is the
// underscore of a literal "_xHHHH" (as _x005F_), so that the text reads back
// as it was. The library is given no control characters at all, whatever it
// would do with them itself. It holds a cell to kMaxCellChars characters of
// the text it is given, escapes included, and the format to kMaxCellChars
// UTF-16 units: a text over either is cut between characters.
CellText escapedCellText(QStringView text)
{
    CellText out;
    QString escaped;
    escaped.reserve(text.size());
    qsizetype units = 0, given = 0;
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        const int charUnits = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        const bool escape = needsEscape(c) || startsEscapeForm(text, i);
        const int charGiven = escape ? 7 : 1;
        if (units + charUnits > kMaxCellChars || given + charGiven > kMaxCellChars) {
            out.cut = true;
            break;
        }
        if (escape)
            escaped += QString::asprintf("_x%04X_", unsigned(c.unicode()));
        else
            escaped += text.mid(i, charUnits);
        units += charUnits;
        given += charGiven;
        i += charUnits;
    }
    out.utf8 = escaped.toUtf8();
    return out;
}

// Most texts need none of that: short enough, without control characters,
// U+FFFE, U+FFFF or "_x". Checked on the UTF-8 bytes (never fewer bytes
// than UTF-16 units).
bool passesAsItIs(const char *utf8, quint32 size)
{
    if (size > quint32(kMaxCellChars))
        return false;
    const auto *p = reinterpret_cast<const uchar *>(utf8);
    for (quint32 i = 0; i < size; ++i) {
        const uchar b = p[i];
        if (b < 0x20 && b != '\t' && b != '\n')
            return false;
        if (b == '_' && i + 1 < size && p[i + 1] == 'x')
            return false;
        if (b == 0xEF && i + 2 < size && p[i + 1] == 0xBF && (p[i + 2] == 0xBE || p[i + 2] == 0xBF))
            return false;
    }
    return true;
}

} // namespace

SaveResult save(const Workbook &book, const QString &path)
{
    if (book.rowCount() > kMaxRows)
        return SaveResult::failure(QStringLiteral("a workbook holds at most %1 rows").arg(kMaxRows));

    // libxlsxwriter writes a file by name: the workbook is made in a folder
    // of its own, checked, and then written to path as every output is.
    QTemporaryDir work(QDir(QDir::tempPath()).filePath(QStringLiteral("gleanwell-XXXXXX")));
    if (!work.isValid())
        return SaveResult::failure(QStringLiteral("could not make a temporary folder (%1)").arg(work.errorString()));
    const QString builtPath = work.filePath(QStringLiteral("book.xlsx"));
    const QByteArray builtName = QFile::encodeName(builtPath);
    QByteArray tmpDir = QFile::encodeName(work.path());

    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tmpDir.data();
    options.use_zip64 = LXW_TRUE;
    lxw_workbook *wb = workbook_new_opt(builtName.constData(), &options);
    if (!wb)
        return SaveResult::failure(QStringLiteral("could not create the workbook"));
    lxw_worksheet *ws = workbook_add_worksheet(wb, nullptr);

    QVector<lxw_format *> formats;
    for (const FontSpec &f : book.fonts) {
        lxw_format *fmt = workbook_add_format(wb);
        const QByteArray name = f.name.toUtf8();
        format_set_font_name(fmt, name.constData());
        format_set_font_size(fmt, f.size);
        if (f.bold)
            format_set_bold(fmt);
        if (f.colorIndex >= 1)
            format_set_font_color(fmt, paletteColour(f.colorIndex));
        formats.append(fmt);
    }
    for (auto it = book.columnWidths.cbegin(); it != book.columnWidths.cend(); ++it)
        worksheet_set_column(ws, lxw_col_t(it.key()), lxw_col_t(it.key()), it.value(), nullptr);
    if (book.frozenRows > 0)
        worksheet_freeze_panes(ws, lxw_row_t(book.frozenRows), 0);
    if (book.autoFilter)
        worksheet_autofilter(ws, 0, 0, lxw_row_t(qMin<quint32>(book.filterLastRow, kMaxRows - 1)),
                             lxw_col_t(book.filterLastColumn));

    lxw_error error = LXW_NO_ERROR;
    int cutCells = 0;
    const QVector<SheetCell> cells = book.orderedCells();
    for (const SheetCell &c : cells) {
        const char *text = book.text(c);
        CellText escaped;
        if (!passesAsItIs(text, c.size)) {
            escaped = escapedCellText(book.qtext(c));
            text = escaped.utf8.constData();
            if (escaped.cut)
                ++cutCells;
        }
        error = worksheet_write_string(ws, c.row, c.column, text, c.font >= 0 ? formats.at(c.font) : nullptr);
        if (error != LXW_NO_ERROR)
            break;
    }
    const lxw_error closed = workbook_close(wb);
    if (error == LXW_NO_ERROR)
        error = closed;
    if (error != LXW_NO_ERROR)
        return SaveResult::failure(QString::fromUtf8(lxw_strerror(error)));

    QFile built(builtPath);
    if (!built.open(QIODevice::ReadOnly))
        return SaveResult::failure(built.errorString());
    const QByteArray package = built.readAll();
    if (built.error() != QFileDevice::NoError)
        return SaveResult::failure(built.errorString());
    built.close();
    const QString broken = checkPackage(package);
    if (!broken.isEmpty())
        return SaveResult::failure(broken);
    SaveResult result = saveWhole(path, [&package](QIODevice &file) { return file.write(package) == package.size(); });
    result.cutCells = result.ok ? cutCells : 0;
    return result;
}

} // namespace XlsxFile
} // namespace gleanwell
