// The address rule against a plain transcription of it: the whole rule for
// addresses of plain letters, and for any other what every address taken must
// be (the IDNA tables are the library's, not repeated here). The top-level
// domains come from the same suffix list, asked here through libpsl directly.
#include "mail/emailvalidator.h"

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
    if (QChar::isLetterOrNumber(c) || QChar::isMark(c))
        return true;
    const QChar::Category category = QChar::category(c);
    return category == QChar::Symbol_Math || category == QChar::Symbol_Currency || category == QChar::Symbol_Modifier
            || category == QChar::Symbol_Other;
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

bool hasXnLabel(const QString &d)
{
    for (const QString &label : d.split(u'.'))
        if (label.startsWith(QLatin1String("xn--"), Qt::CaseInsensitive))
            return true;
    return false;
}

// Letters, digits and hyphens, no hyphen first or last, none in the third
// and fourth places together, at most 63 of them: a label of plain letters.
bool referenceAsciiLabel(const QString &label)
{
    if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
        return false;
    if (label.size() >= 4 && label.at(2) == u'-' && label.at(3) == u'-')
        return false;
    for (QChar c : label)
        if (!labelCharacter(c.unicode()))
            return false;
    return true;
}

bool reservedForExamples(const QString &d)
{
    const QString folded = d.normalized(QString::NormalizationForm_KC).toLower();
    for (const QString reserved : {"example.com", "example.net", "example.org"})
        if (folded == reserved || folded.endsWith(u'.' + reserved))
            return false;
    return true;
}

// The whole rule for a domain of plain letters, with no xn-- label (those
// need the IDNA tables, which this transcription does not hold).
bool referenceAsciiDomain(const QString &d)
{
    if (referenceQuad(d))
        return true;
    const QStringList labels = d.split(u'.');
    if (labels.size() < 2 || d.size() > 253)
        return false;
    for (const QString &label : labels)
        if (!referenceAsciiLabel(label))
            return false;
    if (!reservedForExamples(d))
        return false;
    const QString &last = labels.at(labels.size() - 1);
    return listed(last) || listed(labels.at(labels.size() - 2) + u'.' + last);
}

// What any domain the rule takes must be, whatever its script: labels of
// letters, digits, marks and hyphens, none empty, none longer than its xn--
// form allows (the four octets of "xn--" and at least one a character).
bool mayBeDomain(const QString &d)
{
    if (referenceQuad(d))
        return true;
    const QStringList labels = d.split(u'.');
    if (labels.size() < 2 || !reservedForExamples(d))
        return false;
    for (const QString &label : labels) {
        const QList<uint> characters = label.toUcs4();
        if (characters.isEmpty() || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        bool ascii = true;
        for (char32_t c : characters) {
            if (!labelCharacter(c))
                return false;
            ascii = ascii && c < 0x80;
        }
        if (characters.size() + (ascii ? 0 : 4) > 63)
            return false;
    }
    return true;
}

QString trimmed(const QString &text)
{
    QString a = text;
    while (a.startsWith(u' '))
        a.remove(0, 1);
    while (a.endsWith(u' '))
        a.chop(1);
    return a;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const bool valid = gleanwell::EmailValidator::isValidAddress(text);
    const QString a = trimmed(text);
    const QStringList parts = a.split(u'@');
    if (parts.size() != 2) {
        if (valid)
            std::abort();
        return 0;
    }
    const QString &local = parts[0], &domain = parts[1];
    bool ascii = true;
    for (QChar c : a)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii && !hasXnLabel(domain)) {
        // Plain letters: the whole rule, octets being characters.
        if (valid != (referenceLocal(local) && referenceAsciiDomain(domain) && a.size() <= 254))
            std::abort();
    } else if (valid
               && (!referenceLocal(local) || !mayBeDomain(domain) || local.toUtf8().size() + 1 + domain.size() > 254)) {
        // Any other script: what every address taken must be.
        std::abort();
    }
    return 0;
}
