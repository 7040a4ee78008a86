#include "removedups.h"

#include <QHash>
#include <QSet>

namespace gleanwell {

namespace {

// Case-folded key; plain ASCII, the usual case, without a full Unicode pass.
QString foldKey(const QString &text)
{
    const QChar *p = text.constData();
    const qsizetype n = text.size();
    bool ascii = true;
    bool hasUpper = false;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i].unicode();
        if (c > 0x7F) {
            ascii = false;
            break;
        }
        if (c >= u'A' && c <= u'Z')
            hasUpper = true;
    }
    if (!ascii)
        return text.toCaseFolded();
    if (!hasUpper)
        return text;
    QString key = text;
    QChar *k = key.data();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = k[i].unicode();
        if (c >= u'A' && c <= u'Z')
            k[i] = QChar(char16_t(c + 32));
    }
    return key;
}

} // namespace

void RemoveDupsFromList(QStringList &list)
{
    QSet<QString> seen;
    seen.reserve(list.size());
    qsizetype out = 0;
    for (qsizetype i = 0; i < list.size(); ++i) {
        QString &entry = list[i];
        if (!entry.isEmpty()) {
            const qsizetype before = seen.size();
            seen.insert(foldKey(entry));
            if (seen.size() == before)
                continue;
        }
        if (out != i)
            list[out] = std::move(entry);
        ++out;
    }
    list.resize(out);
}

} // namespace gleanwell
