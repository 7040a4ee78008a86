// Every line of a URL list becomes an entry with no spaces at its ends, or
// none at all (empty, blank, a comment); a line that had a scheme keeps it as
// it was, and one without gets "http://" in front.
#include "pages/textfile.h"
#include "lists/urllist.h"
#include "url/urlrules.h"

#include <cstdlib>

namespace {

QString trimSpaces(QString s)
{
    while (s.startsWith(u' '))
        s.remove(0, 1);
    while (s.endsWith(u' '))
        s.chop(1);
    return s;
}

bool skipped(const QString &line)
{
    for (const QChar c : line) {
        if (c == u' ' || c == u'\t' || c == u'\f' || c == u'\v')
            continue;
        return c == u'#';
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace gleanwell;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QString &line : decodeLines(bytes)) {
        const QString entry = urllist::queueEntry(line);
        if (skipped(line)) {
            if (!entry.isEmpty())
                std::abort();
            continue;
        }
        const QString trimmed = trimSpaces(line);
        const QString scheme = urlrules::schemeOf(trimmed);
        const auto prefixed = [](const QString &text) {
            return (text.startsWith(QLatin1String("//")) ? QStringLiteral("http:") : QStringLiteral("http://")) + text;
        };
        const QString expected = scheme.isEmpty() ? prefixed(trimmed) : trimmed;
        if (entry != expected || entry.startsWith(u' ') || entry.endsWith(u' '))
            std::abort();
        // What has a scheme keeps it: the scheme is the text before its colon.
        if (!scheme.isEmpty() && !trimmed.startsWith(scheme + u':', Qt::CaseInsensitive))
            std::abort();
        const QString typed = urllist::typedAddressUrl(line);
        if (urlrules::schemeOf(line).isEmpty() ? typed != prefixed(line) : typed != line)
            std::abort();
    }
    return 0;
}
