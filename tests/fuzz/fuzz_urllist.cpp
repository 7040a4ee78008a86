// Every line of a URL list becomes an entry with a web scheme and no spaces
// at its ends; a line that had a scheme keeps it as it was.
#include "engine/rundriver.h"
#include "engine/textfile.h"

#include <cstdlib>

namespace {

bool hasScheme(const QString &s)
{
    return s.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
            || s.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

QString trimSpaces(QString s)
{
    while (s.startsWith(u' '))
        s.remove(0, 1);
    while (s.endsWith(u' '))
        s.chop(1);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QString &line : gleanwell::decodeLines(bytes)) {
        const QString entry = gleanwell::RunDriver::queueEntry(line);
        const QString trimmed = trimSpaces(line);
        const QString expected = hasScheme(trimmed) ? trimmed : trimSpaces(QStringLiteral("http://") + trimmed);
        if (entry != expected || !hasScheme(entry) || entry.startsWith(u' ') || entry.endsWith(u' '))
            std::abort();
        const QString typed = gleanwell::RunDriver::typedAddressUrl(line);
        if (!hasScheme(typed) || (hasScheme(line) ? typed != line : typed != QStringLiteral("http://") + line))
            std::abort();
    }
    return 0;
}
