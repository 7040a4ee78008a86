// The address rule against a plain transcription of it. The top-level
// domains come from the same suffix list, asked here through libpsl directly.
#include "listtools/emailvalidator.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <libpsl.h>

#include <cstdlib>

namespace {

bool localCharacter(char32_t c)
{
    if (c < 0x80)
        return QStringLiteral("!#$%&'*+/=?^_`{|}~-").contains(QChar(c)) || (c >= 'a' && c <= 'z')
                || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return QChar::isLetterOrNumber(c);
}

bool labelCharacter(char32_t c)
{
    if (c < 0x80)
        return c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

bool referenceLocal(const QString &local)
{
    if (local.toUtf8().size() > 64)
        return false;
    for (const QString &run : local.split(u'.')) {
        if (run.isEmpty())
            return false;
        for (char32_t c : run.toUcs4())
            if (!localCharacter(c))
                return false;
    }
    return true;
}

bool referenceQuad(const QString &d)
{
    static const QRegularExpression quad(QStringLiteral("^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)\\z"));
    const QRegularExpressionMatch m = quad.match(d);
    if (!m.hasMatch())
        return false;
    for (int i = 1; i <= 4; ++i) {
        QString digits = m.captured(i);
        while (digits.size() > 1 && digits.startsWith(u'0'))
            digits.remove(0, 1);
        if (digits.size() > 3 || digits.toInt() > (i == 1 ? 239 : 255))
            return false;
    }
    return true;
}

bool ask(const QByteArray &name)
{
    static psl_ctx_t *const list = psl_latest(nullptr);
    return !name.isEmpty() && !name.contains('\0')
            && psl_is_public_suffix2(list, name.constData(), PSL_TYPE_ICANN | PSL_TYPE_NO_STAR_RULE);
}

bool listed(const QString &name)
{
    const QString lower = name.toLower().normalized(QString::NormalizationForm_C);
    if (ask(lower.toUtf8()))
        return true;
    const QByteArray ace = QUrl::toAce(lower);
    if (ace != lower.toUtf8() && ask(ace))
        return true;
    const QString unicode = QUrl::fromAce(lower.toUtf8());
    return unicode != lower && ask(unicode.toUtf8());
}

bool referenceDomain(const QString &d)
{
    if (referenceQuad(d))
        return true;
    const QStringList labels = d.split(u'.');
    if (labels.size() < 2 || d.toUcs4().size() > 253)
        return false;
    for (const QString &label : labels) {
        const QList<uint> characters = label.toUcs4();
        if (characters.isEmpty() || characters.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (char32_t c : characters)
            if (!labelCharacter(c))
                return false;
    }
    const QString folded = d.normalized(QString::NormalizationForm_KC).toLower();
    for (const QString reserved : {"example.com", "example.net", "example.org"})
        if (folded == reserved || folded.endsWith(u'.' + reserved))
            return false;
    const QString &last = labels.at(labels.size() - 1);
    return listed(last) || listed(labels.at(labels.size() - 2) + u'.' + last);
}

bool reference(const QString &text)
{
    QString a = text;
    while (a.startsWith(u' '))
        a.remove(0, 1);
    while (a.endsWith(u' '))
        a.chop(1);
    const QStringList parts = a.split(u'@');
    return parts.size() == 2 && referenceLocal(parts[0]) && referenceDomain(parts[1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    if (gleanwell::EmailValidator::isValidAddress(text) != reference(text))
        std::abort();
    return 0;
}
