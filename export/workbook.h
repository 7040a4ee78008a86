#pragma once

#include <QMap>
#include <QString>
#include <QVector>

namespace gleanwell {

// The font that a cell's selection can be given, with the properties of the
// spreadsheet application's font object.
struct FontSpec
{
    QString name = QStringLiteral("Arial");
    QString style = QStringLiteral("Regular");
    double size = 10;
    bool strikethrough = false;
    bool superscript = false;
    bool subscript = false;
    bool outlineFont = false;
    bool shadow = false;
    int underline = -4142;  // none
    int colorIndex = -4105; // automatic; 1..56 index the default palette

    bool bold() const { return style.contains(QLatin1String("Bold"), Qt::CaseInsensitive); }
    bool italic() const { return style.contains(QLatin1String("Italic"), Qt::CaseInsensitive); }
    bool operator==(const FontSpec &o) const
    {
        return name == o.name && style == o.style && size == o.size && strikethrough == o.strikethrough
            && superscript == o.superscript && subscript == o.subscript && outlineFont == o.outlineFont
            && shadow == o.shadow && underline == o.underline && colorIndex == o.colorIndex;
    }
};

// One text cell of the first worksheet. Rows and columns count from 0.
struct SheetCell
{
    quint32 row = 0;
    quint16 column = 0;
    QString text;
    int font = -1; // index into Workbook::fonts, -1 for the default font
};

// What a workbook holds when it is saved: the cells of its first worksheet
// in row order, the column widths (in characters) and the fonts in use.
struct Workbook
{
    QVector<SheetCell> cells;
    QMap<int, double> columnWidths;
    QVector<FontSpec> fonts;

    // The cells sorted by row and column, the last entry of a cell winning,
    // cells without text left out.
    QVector<SheetCell> orderedCells() const;
    quint32 rowCount() const;
};

} // namespace gleanwell
