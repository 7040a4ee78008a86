// Any bytes read as a list, an external address list or a URL list, by any
// name, without harm: a workbook's zip and XML are read within their bounds,
// and what comes back keeps the rules of a list.
#include "lists/listfile.h"
#include "lists/xlsxreader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    using gleanwell::listfile::Kind;
    for (const char *name : {"list.xlsx", "list.csv", "list.txt"}) {
        for (Kind kind : {Kind::Addresses, Kind::Websites}) {
            const gleanwell::listfile::ListFile list
                    = gleanwell::listfile::fromBytes(bytes, QString::fromLatin1(name), kind);
            if (list.ok != list.error.isEmpty() || list.skippedRows < 0 || (!list.table && list.skippedRows != 0))
                std::abort();
            if (!list.ok && (!list.entries.isEmpty()))
                std::abort();
            // A table's address column gives only cells that hold an "@".
            if (list.table && kind == Kind::Addresses) {
                for (const QString &entry : list.entries) {
                    if (!entry.contains(u'@'))
                        std::abort();
                }
            }
        }
    }
    const gleanwell::xlsxreader::Sheet sheet = gleanwell::xlsxreader::readFirstSheet(bytes);
    if (sheet.ok != sheet.error.isEmpty() || sheet.rows.size() > gleanwell::xlsxreader::kMaxRows)
        std::abort();
    for (const QStringList &row : sheet.rows) {
        if (row.size() > gleanwell::xlsxreader::kMaxColumns)
            std::abort();
    }
    return 0;
}
