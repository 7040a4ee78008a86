#include "xlsxfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <xlsxwriter.h>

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
