#include "exports.h"

#include "csv.h"
#include "run/runstate.h"
#include "frontend/toolkit.h"
#include "workbook.h"
#include "xlsxfile.h"
#include "xlswriter.h"

namespace gleanwell {

namespace {

QString savedMessage(const QString &path)
{
    return QStringLiteral("Saved as ") + path;
}

QString failedMessage(const QString &path, const QString &why)
{
    // Both values go into one arg() call, so a "%2" inside the path is not taken for the place of
    // the reason.
    return QStringLiteral("Could not save %1 (%2)").arg(path, why);
}

FontSpec headingFont()
{
    FontSpec font;
    font.name = QStringLiteral("Arial");
    font.size = 12;
    font.bold = true;
    font.colorIndex = 5;
    return font;
}

// The headings in row 1 (bold, in the widened columns), row 2 left empty,
// then an address, its source page and its status per row. Every entry is a text cell
// holding the entry as it is, so "=1+1" or "007" is never read as a formula
// or a number.
Workbook addressWorkbook(const QVector<ResultRow> &rows)
{
    Workbook book;
    book.fonts.append(headingFont());
    // The position in book.fonts of the font appended just above.
    const int heading = 0;
    book.addCell(0, 0, u"Email Address (s)", heading);
    book.addCell(0, 1, u"Source URL (s)", heading);
    book.addCell(0, 2, u"Status", heading);
    // Wide enough for the longest text of the column, up to a cap.
    constexpr double kWidestColumn = 100;
    qsizetype longest[3] = {0, 0, 0};
    for (const ResultRow &row : rows) {
        longest[0] = qMax(longest[0], row.address.size());
        if (row.hasUrl)
            longest[1] = qMax(longest[1], row.url.size());
        if (row.hasStatus)
            longest[2] = qMax(longest[2], row.status.size());
    }
    const double least[3] = {45, 55, 15};
    // Two characters of margin are added, then the limits apply: a longest address of 20 gives the
    // least width 45, 60 gives 62, and 300 gives 100. The qMax keeps the upper limit from falling
    // below the lower one, which qBound requires.
    for (int c = 0; c < 3; ++c)
        book.columnWidths[c] = qBound(least[c], double(longest[c] + 2), qMax(least[c], kWidestColumn));
    // The heading stays in view, and a spreadsheet's own sort and filter take
    // every row under it, the empty second row included.
    book.frozenRows = 1;
    book.autoFilter = true;
    // Rows count from 0 here: three entries sit in rows 2 to 4, and 3 + 1 gives 4. The qMin keeps
    // the cast from wrapping round.
    book.filterLastRow = quint32(qMin<qsizetype>(rows.size() + 1, 0xFFFFFFFF));
    book.filterLastColumn = 2;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const ResultRow &row = rows.at(i);
        const auto sheetRow = quint32(i + 2);
        book.addCell(sheetRow, 0, row.address);
        // A row without a source URL or status column leaves that cell empty.
        if (row.hasUrl)
            book.addCell(sheetRow, 1, row.url);
        if (row.hasStatus)
            book.addCell(sheetRow, 2, row.status);
    }
    return book;
}

} // namespace

// The ending of the name wins over the chosen filter, in any letter case: "list.XLS" gives Xls
// even when Xlsx was chosen.
WorkbookFormat workbookFormatFor(const QString &path, WorkbookFormat chosen)
{
    if (path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive))
        return WorkbookFormat::Xlsx;
    if (path.endsWith(QLatin1String(".xls"), Qt::CaseInsensitive))
        return WorkbookFormat::Xls;
    return chosen;
}

// Only references are kept, so both objects must outlive this one.
Exports::Exports(RunState &state, Toolkit &toolkit) : m_state(state), m_toolkit(toolkit) { }

SaveResult Exports::writeTextFile(const QString &path, const QVector<ResultRow> &rows)
{
    return saveWhole(path, [&rows](QIODevice &file) {
        auto put = [&file](const QByteArray &bytes) { return file.write(bytes) == bytes.size(); };
        QByteArray block;
        block.reserve(1 << 20);
        for (const ResultRow &row : rows) {
            block += row.address.toUtf8();
            block += "\r\n";
            // Tested after a whole row is added, so a block may run slightly past 1 MiB but never
            // splits a row between blocks.
            if (block.size() >= (1 << 20)) {
                if (!put(block))
                    return false;
                block.clear();
            }
        }
        // The last, partly filled block. An empty list writes nothing and still succeeds, with an
        // empty file.
        return block.isEmpty() || put(block);
    });
}

SaveResult Exports::writeCsvFile(const QString &path, const QVector<ResultRow> &rows)
{
    return saveWhole(path, [&rows](QIODevice &file) {
        constexpr qsizetype kPiece = 8192;
        // The from == 0 test lets an empty list through once, so its file still gets the header.
        // With 20000 rows the pieces start at 0, 8192 and 16384, and only the first has the
        // header.
        for (qsizetype from = 0; from == 0 || from < rows.size(); from += kPiece) {
            const QByteArray bytes = csv::write(rows.mid(from, kPiece), from == 0);
            if (file.write(bytes) != bytes.size())
                return false;
        }
        return true;
    });
}

// Reports an empty list itself, so callers can return silently on an empty path. In that case
// chosenFilter is left as it was.
QString Exports::askPath(const QString &title, const QStringList &filters, int *chosenFilter)
{
    if (m_state.addressRows().count() < 1) {
        m_toolkit.messageBox(QString::fromLatin1(kNothingToSave));
        return QString();
    }
    return m_toolkit.saveFileName(title, filters, chosenFilter);
}

void Exports::tell(const QString &path, const SaveResult &result)
{
    if (result.ok)
        m_state.setResultsSaved();
    m_toolkit.messageBox(result.ok ? savedMessage(path) : failedMessage(path, result.error));
}

void Exports::saveTextFile()
{
    const QString path = askPath(QStringLiteral("Save Addresses as Text File"), {QString::fromLatin1(kTextFilter)});
    if (!path.isEmpty())
        tell(path, writeTextFile(path, m_state.addressRows().rows()));
}

void Exports::saveCsv()
{
    const QString path = askPath(QStringLiteral("Save Addresses as CSV"), {QString::fromLatin1(kCsvFilter)});
    if (path.isEmpty())
        return;
    m_toolkit.setCursor(Toolkit::Cursor::Wait);
    const SaveResult result = writeCsvFile(path, m_state.addressRows().rows());
    // Set back before tell() so that the message box does not appear under the wait cursor.
    m_toolkit.setCursor(Toolkit::Cursor::Default);
    tell(path, result);
}

QString Exports::cutCellsNote(int cutCells)
{
    if (cutCells <= 0)
        return QString();
    const QString entries
            = cutCells == 1 ? QStringLiteral("1 entry was") : QStringLiteral("%1 entries were").arg(cutCells);
    // Not "at 32,767 characters": in an .xlsx file the characters that must
    // be written escaped count several times toward the limit.
    return entries + QStringLiteral(" cut to fit in a workbook cell.");
}

// The heading and the empty row below it take two rows, so at most kMaxRows - 2 entries fit.
bool Exports::tooLongForXls(qsizetype rows)
{
    return rows + 2 > qsizetype(XlsWriter::kMaxRows);
}

SaveResult Exports::writeWorkbook(const QString &path, const QVector<ResultRow> &rows, WorkbookFormat format)
{
    // Checked before the workbook is built. saveExcel makes the same check earlier to give the
    // user fuller advice.
    if (format == WorkbookFormat::Xls && tooLongForXls(rows.size()))
        return SaveResult::failure(QStringLiteral("an .xls workbook holds at most %1 rows").arg(XlsWriter::kMaxRows));
    const Workbook book = addressWorkbook(rows);
    return format == WorkbookFormat::Xlsx ? XlsxFile::save(book, path) : XlsWriter::save(book, path);
}

void Exports::saveExcel()
{
    // An index into the filter list below, where 1 is .xls. The order of that list and the
    // comparison with 1 must change together.
    int chosenFilter = 0;
    const QString path = askPath(QStringLiteral("Save Addresses as Workbook"),
                                 {QString::fromLatin1(kXlsxFilter), QString::fromLatin1(kXlsFilter)}, &chosenFilter);
    if (path.isEmpty())
        return;
    const qsizetype count = m_state.addressRows().count();
    const WorkbookFormat format
            = workbookFormatFor(path, chosenFilter == 1 ? WorkbookFormat::Xls : WorkbookFormat::Xlsx);
    if (format == WorkbookFormat::Xls && tooLongForXls(count)) {
        m_toolkit.messageBox(QStringLiteral("The list has %1 addresses, more than an .xls workbook can hold "
                                            "(%2 rows). Nothing was saved. To keep them all, save again as an "
                                            "Excel workbook (.xlsx).")
                                     .arg(count)
                                     .arg(XlsWriter::kMaxRows));
        return;
    }
    m_toolkit.setCursor(Toolkit::Cursor::Wait);
    const SaveResult result = writeWorkbook(path, m_state.addressRows().rows(), format);
    m_toolkit.setCursor(Toolkit::Cursor::Default);
    if (!result.ok) {
        tell(path, result);
        return;
    }
    // Success is handled here rather than in tell() because the message may need the note on cut
    // entries; a save with cut entries still counts as saved.
    m_state.setResultsSaved();
    const QString note = cutCellsNote(result.cutCells);
    m_toolkit.messageBox(note.isEmpty() ? savedMessage(path) : savedMessage(path) + QLatin1Char('\n') + note);
}

} // namespace gleanwell
