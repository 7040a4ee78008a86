#pragma once

#include "saveresult.h"

#include <QString>
#include <QVector>

#include <functional>
#include <memory>

namespace gleanwell {

class RunState;
class SpreadsheetApplication;
class Toolkit;
struct ResultRow;

// The two exports of the address list: a text file of one address per line,
// and a spreadsheet workbook with the addresses and their source pages.
class Exports final
{
public:
    static constexpr const char *kTextFilter = "Text files (*.txt) | *.txt";
    static constexpr const char *kExcelFilter = "Excel files (*.xls) | *.xls";
    static constexpr const char *kNothingToSave = "There is no email address available to save.";

    using ApplicationFactory = std::function<std::unique_ptr<SpreadsheetApplication>()>;

    Exports(RunState &state, Toolkit &toolkit, ApplicationFactory factory = {});

    void saveTextFile();
    void saveExcel();

    // The file contents: each address and CR LF, UTF-8.
    static SaveResult writeTextFile(const QString &path, const QVector<ResultRow> &rows);
    // Fills a new workbook of the application with the headings and the rows
    // and saves it. A list too long for .xls is refused before anything is written.
    static SaveResult writeWorkbook(SpreadsheetApplication &app, const QString &path, const QVector<ResultRow> &rows,
                                    bool xlsx);
    static bool tooLongForXls(qsizetype rows);
    // The note that follows a saved workbook whose longest texts were cut to
    // the format's cell limit; empty when none was.
    static QString cutCellsNote(int cutCells);

private:
    RunState &m_state;
    Toolkit &m_toolkit;
    ApplicationFactory m_factory;
};

} // namespace gleanwell
