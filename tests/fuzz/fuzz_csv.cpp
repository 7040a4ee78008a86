// Any input reads without harm (up to a quote never closed), and rows
// written out read back the same.
#include "export/csv.h"

#include <cstdlib>

namespace {
bool sameTexts(const QVector<gleanwell::ResultRow> &a, const QVector<gleanwell::ResultRow> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].address != b[i].address || a[i].url != b[i].url || a[i].status != b[i].status)
            return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const gleanwell::csv::ParseResult first = gleanwell::csv::parse(bytes);
    const QByteArray written = gleanwell::csv::write(first.rows);
    const gleanwell::csv::ParseResult again = gleanwell::csv::parse(written);
    if (!again.isCsv || !again.ok() || !sameTexts(first.rows, again.rows)
        || gleanwell::csv::write(again.rows) != written)
        std::abort();
    return 0;
}
