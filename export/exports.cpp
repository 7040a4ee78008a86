#include "exports.h"

#include "engine/runstate.h"
#include "engine/toolkit.h"
#include "spreadsheetapp.h"
#include "xlswriter.h"


namespace gleanwell {

namespace {

QString savedMessage(const QString &path)
{
    return QStringLiteral("Saved as ") + path;
}

QString failedMessage(const QString &path, const QString &why)
{
    return QStringLiteral("Could not save %1 (%2)").arg(path, why);
}

FontSpec headingFont()
{
    FontSpec f;
    f.name = QStringLiteral("Arial");
    f.style = QStringLiteral("Bold");
    f.size = 12;
    f.strikethrough = false;
    f.superscript = false;
    f.subscript = false;
    f.outlineFont = false;
    f.shadow = false;
    f.underline = -4142;
    f.colorIndex = 5;
    return f;
}

} // namespace

Exports::Exports(RunState &state, Toolkit &toolkit, ApplicationFactory factory)
    : m_state(state), m_toolkit(toolkit), m_factory(std::move(factory))
{
    if (!m_factory)
        m_factory = [] { return std::make_unique<WorkbookApplication>(); };
}

SaveResult Exports::writeTextFile(const QString &path, const QVector<ResultRow> &rows)
{
    return saveWhole(path, [&rows](QIODevice &file) {
        auto put = [&file](const QByteArray &bytes) { return file.write(bytes) == bytes.size(); };
        QByteArray block;
        block.reserve(1 << 20);
        for (const ResultRow &row : rows) {
            block += row.address.toUtf8();
            block += "\r\n";
            if (block.size() >= (1 << 20)) {
                if (!put(block))
                    return false;
                block.clear();
            }
        }
        return block.isEmpty() || put(block);
    });
}

void Exports::saveTextFile()
{
    if (m_state.addressRows().count() < 1) {
        m_toolkit.messageBox(QString::fromLatin1(kNothingToSave));
        return;
    }
    const QString path = m_toolkit.saveFileName(QString::fromLatin1(kTextFilter));
    if (path.isEmpty())
        return;
    const SaveResult result = writeTextFile(path, m_state.addressRows().rows());
    m_toolkit.messageBox(result.ok ? savedMessage(path) : failedMessage(path, result.error));
}

QString Exports::cutCellsNote(int cutCells)
{
    if (cutCells <= 0)
        return QString();
    const QString entries = cutCells == 1 ? QStringLiteral("1 entry was") : QStringLiteral("%1 entries were").arg(cutCells);
    // Not "at 32,767 characters": in an .xlsx file the characters that must
    // be written escaped count several times toward the limit.
    return entries + QStringLiteral(" cut to fit in a workbook cell.");
}

bool Exports::tooLongForXls(qsizetype rows)
{
    return rows + 2 > qsizetype(XlsWriter::kMaxRows);
}

SaveResult Exports::writeWorkbook(SpreadsheetApplication &app, const QString &path, const QVector<ResultRow> &rows,
                                  bool xlsx)
{
    if (!xlsx && tooLongForXls(rows.size()))
        return SaveResult::failure(QStringLiteral("an .xls workbook holds at most %1 rows").arg(XlsWriter::kMaxRows));
    const FontSpec font = headingFont();
    app.setVisible(false);
    app.addWorkbook();
    app.selectRange(QStringLiteral("A1"));
    app.setActiveCellFormula(QStringLiteral("Email Address (s)"));
    app.setColumnWidth(QStringLiteral("A:A"), 45);
    app.setSelectionFont(font);
    app.selectRange(QStringLiteral("B1"));
    app.setActiveCellFormula(QStringLiteral("Source URL (s)"));
    app.setColumnWidth(QStringLiteral("B:B"), 55);
    app.setSelectionFont(font);
    const qsizetype count = rows.size();
    for (qsizetype i = 1; i <= count; ++i) {
        const ResultRow &row = rows.at(i - 1);
        const QString number = QString::number(i + 2);
        app.selectRange(QLatin1Char('A') + number);
        app.setActiveCellFormula(QLatin1Char('\'') + row.address);
        app.selectRange(QLatin1Char('B') + number);
        // A row without a source URL column leaves its cell alone.
        if (row.hasUrl)
            app.setActiveCellFormula(QLatin1Char('\'') + row.url);
    }
    const SaveResult result = app.saveAs(path);
    app.quit();
    return result;
}

void Exports::saveExcel()
{
    const qsizetype count = m_state.addressRows().count();
    if (count < 1) {
        m_toolkit.messageBox(QString::fromLatin1(kNothingToSave));
        return;
    }
    const QString path = m_toolkit.saveFileName(QString::fromLatin1(kExcelFilter));
    if (path.isEmpty())
        return;
    const bool xlsx = workbookFormatFor(path) == WorkbookFormat::Xlsx;
    if (!xlsx && tooLongForXls(count)) {
        m_toolkit.messageBox(QStringLiteral("The list has %1 addresses, more than an .xls workbook can hold "
                                            "(%2 rows). Nothing was saved. To keep them all, save again and "
                                            "give the file a name ending in .xlsx.")
                                 .arg(count)
                                 .arg(XlsWriter::kMaxRows));
        return;
    }
    m_toolkit.setCursor(Toolkit::Cursor::Wait);
    m_toolkit.pumpEvents();
    std::unique_ptr<SpreadsheetApplication> app = m_factory();
    const SaveResult result = writeWorkbook(*app, path, m_state.addressRows().rows(), xlsx);
    app.reset();
    m_toolkit.setCursor(Toolkit::Cursor::Default);
    if (!result.ok) {
        m_toolkit.messageBox(failedMessage(path, result.error));
        return;
    }
    const QString note = cutCellsNote(result.cutCells);
    m_toolkit.messageBox(note.isEmpty() ? savedMessage(path) : savedMessage(path) + QLatin1Char('\n') + note);
}

} // namespace gleanwell
