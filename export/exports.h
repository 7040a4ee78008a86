#pragma once

#include "saveresult.h"

#include <QString>
#include <QVector>

namespace gleanwell {

class RunState;
class Toolkit;
struct ResultRow;

enum class WorkbookFormat { Xls, Xlsx };
// .xlsx or .xls for a name ending so, else the kind the user chose.
WorkbookFormat workbookFormatFor(const QString &path, WorkbookFormat chosen);

// The two exports of the address list: a text file of one address per line,
// and a spreadsheet workbook with the addresses, their source pages and
// their statuses.
class Exports final
{
public:
    static constexpr const char *kTextFilter = "Text files (*.txt) | *.txt";
    static constexpr const char *kXlsxFilter = "Excel workbook (*.xlsx) | *.xlsx";
    static constexpr const char *kXlsFilter = "Excel 97-2003 workbook (*.xls) | *.xls";
    static constexpr const char *kCsvFilter = "CSV files (*.csv) | *.csv";
    static constexpr const char *kNothingToSave = "There is no email address available to save.";

    Exports(RunState &state, Toolkit &toolkit);

    // Each asks for the file, saves the address list and says how it went;
    // a list saved so counts as saved.
    void saveTextFile();
    void saveExcel();
    void saveCsv();

    // The file contents: each address and CR LF, UTF-8.
    static SaveResult writeTextFile(const QString &path, const QVector<ResultRow> &rows);
    // The rows as the command line writes them: a header line, then address,
    // page and status per row.
    static SaveResult writeCsvFile(const QString &path, const QVector<ResultRow> &rows);
    // Saves the rows as a workbook in the format: the headings in row 1, the
    // entries from row 3 on. A list too long for .xls is refused before
    // anything is written.
    static SaveResult writeWorkbook(const QString &path, const QVector<ResultRow> &rows, WorkbookFormat format);
    static bool tooLongForXls(qsizetype rows);
    // The note that follows a saved workbook whose longest texts were cut to
    // the format's cell limit; empty when none was.
    static QString cutCellsNote(int cutCells);

private:
    // The path the user chose, or empty when there is nothing to save or
    // the dialog was cancelled.
    QString askPath(const QString &title, const QStringList &filters, int *chosenFilter = nullptr);
    void tell(const QString &path, const SaveResult &result);

    RunState &m_state;
    Toolkit &m_toolkit;
};

} // namespace gleanwell
