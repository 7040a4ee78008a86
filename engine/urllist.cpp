#include "urllist.h"

#include "listfile.h"
#include "toolkit.h"

namespace gleanwell::urllist {

namespace {

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\f' || c == u'\v';
}

QString trimSpaces(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == u' ')
        ++begin;
    while (end > begin && text.at(end - 1) == u' ')
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

QString schemeOf(const QString &text)
{
    if (text.isEmpty() || !isAsciiLetter(text.at(0)))
        return QString();
    qsizetype i = 1;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (!isAsciiLetter(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.')
            break;
        ++i;
    }
    if (i >= text.size() || text.at(i) != u':')
        return QString();
    const QString scheme = text.left(i).toLower();
    if (QStringView(text).sliced(i).startsWith(QLatin1String("://")))
        return scheme;
    // Schemes written without "//"; anything else before a colon is a host.
    for (const char *bare : {"mailto", "file", "data", "javascript"}) {
        if (scheme == QLatin1String(bare))
            return scheme;
    }
    return QString();
}

QString queueEntry(const QString &line)
{
    qsizetype first = 0;
    while (first < line.size() && isBlank(line.at(first)))
        ++first;
    if (first == line.size() || line.at(first) == u'#')
        return QString();
    const QString trimmed = trimSpaces(line);
    return schemeOf(trimmed).isEmpty() ? QStringLiteral("http://") + trimmed : trimmed;
}

QString typedAddressUrl(const QString &typed)
{
    return schemeOf(typed).isEmpty() ? QStringLiteral("http://") + typed : typed;
}

QStringList entries(const QStringList &lines)
{
    QStringList urls;
    urls.reserve(lines.size());
    for (const QString &line : lines) {
        QString entry = queueEntry(line);
        if (!entry.isEmpty())
            urls.append(std::move(entry));
    }
    return urls;
}

bool read(const QString &path, Toolkit &toolkit, QStringList &urls, QString *notice)
{
    const listfile::ListFile file = listfile::read(path, listfile::Kind::Websites);
    if (!file.ok) {
        toolkit.messageBox(QStringLiteral("Could not open %1 (%2)").arg(path, file.error));
        return false;
    }
    urls = entries(file.entries);
    if (notice)
        *notice = file.notice(listfile::Kind::Websites);
    return true;
}

} // namespace gleanwell::urllist
