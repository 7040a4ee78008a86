// The address rule against a plain transcription of it.
#include "listtools/emailvalidator.h"

#include <QRegularExpression>
#include <QStringList>

#include <cstdlib>

namespace {

bool referenceIp(const QString &d)
{
    static const QRegularExpression numeric(QStringLiteral("^[ \\t]*[+-]?[0-9]+[ \\t]*\\z"));
    const QStringList parts = d.split(u'.');
    if (parts.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        if (!numeric.match(parts[i]).hasMatch())
            return false;
        QString digits = parts[i].trimmed();
        const bool negative = digits.startsWith(u'-');
        if (digits.startsWith(u'-') || digits.startsWith(u'+'))
            digits.remove(0, 1);
        while (digits.size() > 1 && digits.startsWith(u'0'))
            digits.remove(0, 1);
        const long long value = digits.size() > 9 ? 1000000000LL : digits.toLongLong();
        if (!negative && value > (i == 0 ? 239 : 255))
            return false;
    }
    return true;
}

bool referenceDomain(const QString &s)
{
    QString d = s;
    while (d.startsWith(u' '))
        d.remove(0, 1);
    while (d.endsWith(u' '))
        d.chop(1);
    for (QChar &c : d)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 32);
    if (d.isEmpty())
        return false;
    if (referenceIp(d))
        return true;
    const QString last = d.split(u'.').last();
    return QString::fromLatin1(gleanwell::EmailValidator::TopLevelDomains).contains(last) && d.contains(u'.');
}

bool reference(const QString &a)
{
    const QStringList parts = a.split(u'@');
    return parts.size() == 2 && referenceDomain(parts[1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    if (gleanwell::EmailValidator::isValidAddress(text) != reference(text))
        std::abort();
    return 0;
}
