/*
 * Collects the text cells of a sheet as they come in and gives them back in sheet order. addCell()
 * appends each text to one shared store and records its offset and byte count, which stay right as
 * the store grows; a pointer from text() may not outlive the next addCell(). Repeated and empty
 * cells are kept on entry, and orderedCells() settles them on a copy.
 */
#include "workbook.h"

#include "pages/textfile.h"

#include <algorithm>

namespace gleanwell {

namespace {

bool hasLoneSurrogate(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

// Puts one U+FFFD for each lone half, so the length in UTF-16 units stays the same.
QString withoutLoneSurrogates(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
        } else {
            out += c.isSurrogate() ? QChar(QChar::ReplacementCharacter) : c;
        }
    }
    return out;
}

} // namespace

qsizetype cellFitLength(QStringView text, qsizetype limit)
{
    if (text.size() <= limit)
        return text.size();
    // With limit 3, "ab" and a surrogate pair are cut to 2 units. The test for a limit above 0
    // keeps the index from going negative.
    if (limit > 0 && text[limit - 1].isHighSurrogate())
        return limit - 1;
    return limit;
}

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
        const QByteArray utf8 = hasLoneSurrogate(text) ? withoutLoneSurrogates(text).toUtf8() : text.toUtf8();
        m_text.append(utf8.constData(), std::size_t(utf8.size()));
    }
    // Taken before the zero byte goes in, so it is not counted: "é" has size 2 but takes 3 bytes.
    cell.size = quint32(m_text.size() - cell.offset);
    m_text.push_back('\0');
    m_cells.append(cell);
}

QString Workbook::qtext(const SheetCell &cell) const
{
    // The size is passed on because a text may itself hold U+0000.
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
        // The comparison is strict, so a repeated position also counts as out of order.
        inOrder = m_cells.at(i).size != 0 && (i == 0 || before(m_cells.at(i - 1), m_cells.at(i)));
    }
    if (inOrder)
        return m_cells;

    QVector<SheetCell> out = m_cells;
    // Stable, so that entries for one position keep their order and the last one entered comes
    // last.
    std::stable_sort(out.begin(), out.end(), before);
    QVector<SheetCell> unique;
    unique.reserve(out.size());
    for (const SheetCell &c : std::as_const(out)) {
        if (!unique.isEmpty() && unique.last().row == c.row && unique.last().column == c.column)
            unique.removeLast();
        unique.append(c);
    }
    // Only after repeats are settled: "x" and then an empty text at one position leave no cell,
    // where dropping empties first would bring "x" back.
    unique.erase(std::remove_if(unique.begin(), unique.end(), [](const SheetCell &c) { return c.size == 0; }),
                 unique.end());
    return unique;
}

// The highest row plus one, cells without text included: a lone cell in row 4 gives 5.
quint32 Workbook::rowCount() const
{
    quint32 n = 0;
    for (const SheetCell &c : m_cells)
        n = std::max(n, c.row + 1);
    return n;
}

} // namespace gleanwell
