// A workbook written from any texts reads back cell for cell.
#include "pages/textfile.h"
#include "export/xlswriter.h"
#include "support/xlsreader.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    gleanwell::Workbook book;
    book.fonts.append(gleanwell::FontSpec());
    book.columnWidths[0] = 45;
    QMap<QPair<quint32, quint16>, QString> expected;
    const QStringList lines = gleanwell::decodeLines(bytes);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const quint32 row = quint32(i / 2 + (i > 3 ? 2 : 0));
        const quint16 column = quint16(i % 2);
        book.addCell(row, column, lines[i], i < 2 ? 0 : -1);
        // What the workbook keeps of the line, cut to the cell limit between characters.
        const QString kept = book.qtext(book.cells().last());
        if (!kept.isEmpty())
            expected[{row, column}] = kept.left(gleanwell::cellFitLength(kept));
    }
    const XlsContent read = readXls(gleanwell::XlsWriter::compoundFile(gleanwell::XlsWriter::workbookStream(book)));
    if (!read.ok) {
        std::fprintf(stderr, "unreadable: %s\n", qPrintable(read.error));
        std::abort();
    }
    if (read.cells != expected)
        std::abort();
    return 0;
}
