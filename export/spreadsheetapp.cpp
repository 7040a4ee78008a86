/*
 * Turns spreadsheet-style commands into entries of an in-memory Workbook and passes it to the
 * writer of the chosen format. Selecting sets a position, entering text appends a cell there, and
 * a font goes to the cell entered last, so calls run add, select, enter, format, save. With no
 * workbook open, text, widths and fonts are ignored and saving fails.
 */
#include "spreadsheetapp.h"

#include "xlsxfile.h"
#include "xlswriter.h"

namespace gleanwell {

namespace {

// "B12" -> column 1, row 11. False for anything else.
bool parseCell(const QString &ref, quint32 &row, quint16 &column)
{
    qsizetype i = 0;
    int col = 0;
    while (i < ref.size() && ref.at(i).isLetter() && ref.at(i).unicode() < 0x80) {
        col = col * 26 + (ref.at(i).toUpper().unicode() - u'A' + 1);
        ++i;
        // Checked inside the loop so that a long run of letters cannot overflow col. "XFD" gives
        // 24 * 676 + 6 * 26 + 4 = 16384, the last column accepted.
        if (col > 16384)
            return false;
    }
    bool ok = false;
    const qulonglong r = ref.mid(i).toULongLong(&ok);
    if (col == 0 || !ok || r == 0 || r > 0xFFFFFFFFULL)
        return false;
    row = quint32(r - 1);
    column = quint16(col - 1);
    return true;
}

} // namespace

WorkbookFormat workbookFormatFor(const QString &path)
{
    return path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive) ? WorkbookFormat::Xlsx : WorkbookFormat::Xls;
}

void WorkbookApplication::addWorkbook()
{
    m_book = Workbook();
    m_open = true;
    m_row = 0;
    m_column = 0;
    m_lastCell = -1;
}

void WorkbookApplication::selectRange(const QString &cell)
{
    quint32 row;
    quint16 column;
    if (!parseCell(cell, row, column))
        return;
    m_row = row;
    m_column = column;
    // Moving the selection cuts the tie to the last entry, so a font set now does not reach that
    // cell.
    m_lastCell = -1;
}

void WorkbookApplication::setActiveCellFormula(const QString &text)
{
    if (!m_open)
        return;
    // A leading apostrophe marks text: it is not part of the value.
    const QStringView value = text.startsWith(u'\'') ? QStringView(text).mid(1) : QStringView(text);
    m_book.addCell(m_row, m_column, value);
    m_lastCell = m_book.cells().size() - 1;
}

void WorkbookApplication::setColumnWidth(const QString &columns, double width)
{
    if (!m_open || columns.isEmpty())
        return;
    const int column = columns.at(0).toUpper().unicode() - u'A';
    if (column >= 0 && column < 26)
        m_book.columnWidths[column] = width;
}

void WorkbookApplication::setSelectionFont(const FontSpec &font)
{
    if (!m_open)
        return;
    // Equal fonts share one entry, as each entry costs the .xls file a font and a cell format.
    int index = m_book.fonts.indexOf(font);
    if (index < 0) {
        m_book.fonts.append(font);
        index = int(m_book.fonts.size() - 1);
    }
    if (m_lastCell < 0) {
        m_book.addCell(m_row, m_column, QStringView(), index);
        m_lastCell = m_book.cells().size() - 1;
    }
    m_book.cells()[m_lastCell].font = qint16(index);
}

SaveResult WorkbookApplication::saveAs(const QString &path)
{
    if (!m_open)
        return SaveResult::failure(QStringLiteral("no workbook is open"));
    // A format given to the constructor outranks the name's ending.
    const WorkbookFormat format = m_formatGiven ? m_format : workbookFormatFor(path);
    if (format == WorkbookFormat::Xlsx)
        return XlsxFile::save(m_book, path);
    return XlsWriter::save(m_book, path);
}

void WorkbookApplication::quit()
{
    m_book = Workbook();
    m_open = false;
}

} // namespace gleanwell
