#pragma once

#include "saveresult.h"
#include "workbook.h"

#include <QString>

namespace gleanwell {

// The spreadsheet application as the export drives it: a new workbook,
// select a cell, enter text as if typed, set a column's width and the
// selection's font, save as, quit.
class SpreadsheetApplication
{
public:
    virtual ~SpreadsheetApplication() = default;
    virtual void setVisible(bool visible) = 0;
    virtual void addWorkbook() = 0;
    virtual void selectRange(const QString &cell) = 0;            // "A1"
    virtual void setActiveCellFormula(const QString &text) = 0;   // "'text" stores text as it is
    virtual void setColumnWidth(const QString &columns, double width) = 0; // "A:A"
    virtual void setSelectionFont(const FontSpec &font) = 0;
    virtual SaveResult saveAs(const QString &path) = 0;
    virtual void quit() = 0;
};

enum class WorkbookFormat { Xls, Xlsx };
// .xlsx for a name ending so, else .xls.
WorkbookFormat workbookFormatFor(const QString &path);

// The in-process application: keeps the workbook in memory and saves it as
// .xls (BIFF8), or as .xlsx when the name ends so or the format is given.
class WorkbookApplication final : public SpreadsheetApplication
{
public:
    WorkbookApplication() = default;
    explicit WorkbookApplication(WorkbookFormat format) : m_format(format), m_formatGiven(true) {}

    void setVisible(bool visible) override { m_visible = visible; }
    void addWorkbook() override;
    void selectRange(const QString &cell) override;
    void setActiveCellFormula(const QString &text) override;
    void setColumnWidth(const QString &columns, double width) override;
    void setSelectionFont(const FontSpec &font) override;
    SaveResult saveAs(const QString &path) override;
    void quit() override;

    const Workbook &workbook() const { return m_book; }
    bool visible() const { return m_visible; }

private:
    Workbook m_book;
    WorkbookFormat m_format = WorkbookFormat::Xls;
    bool m_formatGiven = false;
    bool m_open = false;
    bool m_visible = true;
    quint32 m_row = 0;
    quint16 m_column = 0;
    qsizetype m_lastCell = -1; // the cell entered last, if it is the active one
};

} // namespace gleanwell
