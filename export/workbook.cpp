#include "workbook.h"

#include <algorithm>

namespace gleanwell {

QVector<SheetCell> Workbook::orderedCells() const
{
    QVector<SheetCell> out = cells;
    std::stable_sort(out.begin(), out.end(), [](const SheetCell &a, const SheetCell &b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    QVector<SheetCell> unique;
    unique.reserve(out.size());
    for (SheetCell &c : out) {
        if (!unique.isEmpty() && unique.last().row == c.row && unique.last().column == c.column)
            unique.removeLast();
        unique.append(std::move(c));
    }
    unique.erase(std::remove_if(unique.begin(), unique.end(), [](const SheetCell &c) { return c.text.isEmpty(); }),
                 unique.end());
    return unique;
}

quint32 Workbook::rowCount() const
{
    quint32 n = 0;
    for (const SheetCell &c : cells)
        n = std::max(n, c.row + 1);
    return n;
}

} // namespace gleanwell
