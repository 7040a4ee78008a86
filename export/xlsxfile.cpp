#include "xlsxfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <xlsxwriter.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace gleanwell {
namespace XlsxFile {

namespace {

lxw_color_t paletteColour(int colorIndex)
{
    static const lxw_color_t palette[] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00,
                                          0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF};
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
QString checkPackage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    const QByteArray zip = file.readAll();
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

} // namespace

SaveResult save(const Workbook &book, const QString &path)
{
    if (book.rowCount() > kMaxRows)
        return SaveResult::failure(QStringLiteral("a workbook holds at most %1 rows").arg(kMaxRows));

    const QFileInfo target(path);
    const QString dir = target.absolutePath();
    if (!QFileInfo(dir).isDir())
        return SaveResult::failure(QStringLiteral("No such folder"));
    // libxlsxwriter writes the file by name: give it a temporary one beside
    // the target and rename it into place when it is complete.
    QTemporaryFile temp(QDir(dir).filePath(QStringLiteral(".%1.XXXXXX").arg(target.fileName())));
    if (!temp.open())
        return SaveResult::failure(temp.errorString());
    const QByteArray tempName = QFile::encodeName(temp.fileName());
    temp.close();
    QByteArray tmpDir = QFile::encodeName(dir);

    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tmpDir.data();
    options.use_zip64 = LXW_TRUE;
    lxw_workbook *wb = workbook_new_opt(tempName.constData(), &options);
    if (!wb)
        return SaveResult::failure(QStringLiteral("could not create the workbook"));
    lxw_worksheet *ws = workbook_add_worksheet(wb, nullptr);

    QVector<lxw_format *> formats;
    for (const FontSpec &f : book.fonts) {
        lxw_format *fmt = workbook_add_format(wb);
        const QByteArray name = f.name.toUtf8();
        format_set_font_name(fmt, name.constData());
        format_set_font_size(fmt, f.size);
        if (f.bold())
            format_set_bold(fmt);
        if (f.italic())
            format_set_italic(fmt);
        if (f.strikethrough)
            format_set_font_strikeout(fmt);
        if (f.superscript)
            format_set_font_script(fmt, LXW_FONT_SUPERSCRIPT);
        else if (f.subscript)
            format_set_font_script(fmt, LXW_FONT_SUBSCRIPT);
        if (f.colorIndex >= 1)
            format_set_font_color(fmt, paletteColour(f.colorIndex));
        formats.append(fmt);
    }
    for (auto it = book.columnWidths.cbegin(); it != book.columnWidths.cend(); ++it)
        worksheet_set_column(ws, lxw_col_t(it.key()), lxw_col_t(it.key()), it.value(), nullptr);

    lxw_error error = LXW_NO_ERROR;
    const QVector<SheetCell> cells = book.orderedCells();
    for (const SheetCell &c : cells) {
        const char *text = book.text(c);
        QByteArray shortened;
        if (c.size > 32767 && book.qtext(c).size() > 32767) {
            shortened = book.qtext(c).left(32767).toUtf8(); // the format's cell limit
            text = shortened.constData();
        }
        error = worksheet_write_string(ws, c.row, c.column, text, c.font >= 0 ? formats.at(c.font) : nullptr);
        if (error != LXW_NO_ERROR)
            break;
    }
    const lxw_error closed = workbook_close(wb);
    if (error == LXW_NO_ERROR)
        error = closed;
    if (error != LXW_NO_ERROR) {
        QFile::remove(temp.fileName());
        return SaveResult::failure(QString::fromUtf8(lxw_strerror(error)));
    }
    const QString broken = checkPackage(temp.fileName());
    if (!broken.isEmpty()) {
        QFile::remove(temp.fileName());
        return SaveResult::failure(broken);
    }
    if (std::rename(tempName.constData(), QFile::encodeName(path).constData()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(temp.fileName());
        return SaveResult::failure(why);
    }
    temp.setAutoRemove(false);
    // QTemporaryFile creates its file private to the user; give it the usual rights.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return SaveResult::success();
}

} // namespace XlsxFile
} // namespace gleanwell
