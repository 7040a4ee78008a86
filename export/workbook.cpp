#include "workbook.h"

#include "engine/textfile.h"

#include <algorithm>

namespace gleanwell {

void Workbook::addCell(quint32 row, quint16 column, QStringView text, int font)
{
    SheetCell cell;
    cell.row = row;
    cell.column = column;
    cell.font = qint16(font);
    cell.offset = m_text.size();
    // Plain ASCII goes in as it is; anything else through the UTF-8 encoder.
    bool ascii = true;
    for (QChar c : text) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        const std::size_t at = m_text.size();
        m_text.resize(at + std::size_t(text.size()));
        for (qsizetype i = 0; i < text.size(); ++i)
            m_text[at + std::size_t(i)] = char(text[i].unicode());
    } else {
        const QByteArray utf8 = text.toUtf8();
        m_text.append(utf8.constData(), std::size_t(utf8.size()));
    }
    cell.size = quint32(m_text.size() - cell.offset);
    m_text.push_back('\0');
    m_cells.append(cell);
}

QString Workbook::qtext(const SheetCell &cell) const
{
    return fromUtf8Exact(text(cell), qsizetype(cell.size));
}

QVector<SheetCell> Workbook::orderedCells() const
{
    auto before = [](const SheetCell &a, const SheetCell &b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    };
    // Cells are entered row by row: then there is nothing to sort or drop.
    bool inOrder = true;
    for (qsizetype i = 0; i < m_cells.size() && inOrder; ++i) {
        inOrder = m_cells.at(i).size != 0 && (i == 0 || before(m_cells.at(i - 1), m_cells.at(i)));
    }
    if (inOrder)
        return m_cells;

    QVector<SheetCell> out = m_cells;
    std::stable_sort(out.begin(), out.end(), before);
    QVector<SheetCell> unique;
    unique.reserve(out.size());
    for (const SheetCell &c : std::as_const(out)) {
        if (!unique.isEmpty() && unique.last().row == c.row && unique.last().column == c.column)
            unique.removeLast();
        unique.append(c);
    }
    unique.erase(std::remove_if(unique.begin(), unique.end(), [](const SheetCell &c) { return c.size == 0; }),
                 unique.end());
    return unique;
}

quint32 Workbook::rowCount() const
{
    quint32 n = 0;
    for (const SheetCell &c : m_cells)
        n = std::max(n, c.row + 1);
    return n;
}

} // namespace gleanwell
