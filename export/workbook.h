#pragma once

#include <QMap>
#include <QString>
#include <QVector>

#include <string>

namespace gleanwell {

// A font that cells of the workbook can be given.
struct FontSpec
{
    QString name = QStringLiteral("Arial");
    double size = 10; // points
    bool bold = false;
    int colorIndex = 0; // 0 automatic; 1..56 index the default palette
};

// A cell of either workbook format holds at most this many UTF-16 units.
constexpr qsizetype kMaxCellChars = 32767;

// How much of the start of text a cell of at most limit UTF-16 units can
// hold: all of it when it fits, else a cut between characters, never between
// the two halves of a surrogate pair.
qsizetype cellFitLength(QStringView text, qsizetype limit = kMaxCellChars);

// One text cell of the first worksheet. Rows and columns count from 0; the
// text lies in the workbook's text store.
struct SheetCell
{
    quint32 row = 0;
    quint16 column = 0;
    qint16 font = -1; // index into Workbook::fonts, -1 for the default font
    quint32 size = 0; // bytes of UTF-8
    quint64 offset = 0;
};

// What a workbook holds when it is saved: the cells of its first worksheet,
// the column widths (in characters) and the fonts in use. The texts of all
// cells sit in one UTF-8 store, each followed by a zero byte, so that a
// million rows cost little more than their characters.
class Workbook
{
public:
    // A surrogate without its other half is not a character: it is stored
    // as U+FFFD, so that every format receives well-formed text.
    void addCell(quint32 row, quint16 column, QStringView text, int font = -1);
    const QVector<SheetCell> &cells() const { return m_cells; }
    // The cell's text as UTF-8, followed by a zero byte.
    const char *text(const SheetCell &cell) const { return m_text.data() + cell.offset; }
    QString qtext(const SheetCell &cell) const;

    // The cells sorted by row and column, the last entry of a cell winning,
    // cells without text left out.
    QVector<SheetCell> orderedCells() const;
    quint32 rowCount() const;

    QMap<int, double> columnWidths;
    QVector<FontSpec> fonts;
    // Rows at the top that stay in view while the rest scrolls (0: none).
    quint32 frozenRows = 0;
    // An autofilter over rows 0..filterLastRow and columns 0..filterLastColumn.
    bool autoFilter = false;
    quint32 filterLastRow = 0;
    quint16 filterLastColumn = 0;

private:
    QVector<SheetCell> m_cells;
    std::string m_text;
};

} // namespace gleanwell
