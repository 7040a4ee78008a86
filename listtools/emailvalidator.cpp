#include "emailvalidator.h"

#include "addresstidy.h"

#include <QChar>
#include <QUrl>

#include <libpsl.h>

#include <memory>

namespace gleanwell {
namespace EmailValidator {

namespace {

constexpr qsizetype kMaxLocalBytes = 64;
constexpr qsizetype kMaxLabelCharacters = 63;
constexpr qsizetype kMaxDomainCharacters = 253;

QStringView trimSpaces(QStringView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s[b] == u' ')
        ++b;
    while (e > b && s[e - 1] == u' ')
        --e;
    return s.mid(b, e - b);
}

qsizetype utf8Length(char32_t c)
{
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

bool isLabelCharacter(char32_t c)
{
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-';
    return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

// The characters of a domain label, or -1 when it is none: 1 to 63 letters,
// digits, combining marks and hyphens, no hyphen first or last.
qsizetype labelCharacters(QStringView label)
{
    if (label.isEmpty() || label.size() > 2 * kMaxLabelCharacters || label.front() == u'-' || label.back() == u'-')
        return -1;
    qsizetype characters = 0;
    for (qsizetype i = 0; i < label.size();) {
        qsizetype units = 0;
        if (!isLabelCharacter(codePointAt(label, i, units)))
            return -1;
        i += units;
        ++characters;
    }
    return characters <= kMaxLabelCharacters ? characters : -1;
}

struct SuffixListFree
{
    void operator()(psl_ctx_t *list) const { psl_free(list); }
};

// Read once, on first use: the newer of the list installed on the system
// (the publicsuffix package) and the copy built into the library, so an
// update of the system's list brings its new top-level domains.
const psl_ctx_t *suffixList()
{
    static const std::unique_ptr<psl_ctx_t, SuffixListFree> list(psl_latest(nullptr));
    return list.get();
}

// Whether the ICANN section names exactly this suffix. Asked plainly, the
// library calls every unknown label a suffix (the list's implicit "*" rule).
bool listed(const QByteArray &utf8)
{
    const psl_ctx_t *list = suffixList();
    return list && !utf8.isEmpty() && !utf8.contains('\0')
            && psl_is_public_suffix2(list, utf8.constData(), PSL_TYPE_ICANN | PSL_TYPE_NO_STAR_RULE) == 1;
}

bool isAscii(QStringView s)
{
    for (QChar c : s) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// The labels joined by dots, asked in lower case in Unicode and, for a name
// that has one, in its other form (xn-- or Unicode): the list may hold either.
bool listed(std::initializer_list<QStringView> labels)
{
    QByteArray name;
    bool ascii = true;
    for (QStringView label : labels)
        ascii = ascii && isAscii(label);
    if (ascii) {
        // The common case, without a detour through Unicode.
        for (QStringView label : labels) {
            if (!name.isEmpty())
                name += '.';
            for (QChar c : label)
                name += char(c.unicode() >= u'A' && c.unicode() <= u'Z' ? c.unicode() + 32 : c.unicode());
        }
    } else {
        QString text;
        for (QStringView label : labels) {
            if (!text.isEmpty())
                text += u'.';
            text += label.toString().toLower().normalized(QString::NormalizationForm_C);
        }
        if (!isAscii(text))
            return listed(text.toUtf8()) || listed(QUrl::toAce(text));
        name = text.toLatin1();
    }
    if (listed(name))
        return true;
    if (name.startsWith("xn--") || name.contains(".xn--")) {
        const QString unicode = QUrl::fromAce(name);
        return unicode != QLatin1String(name) && listed(unicode.toUtf8());
    }
    return false;
}

} // namespace

bool isValidAddress(QStringView address)
{
    const QStringView a = trimSpaces(address);
    const qsizetype at = a.indexOf(u'@');
    if (at < 0 || a.indexOf(u'@', at + 1) >= 0)
        return false;
    return isValidLocalPart(a.first(at)) && isValidDomain(a.sliced(at + 1));
}

bool isValidLocalPart(QStringView local)
{
    // A UTF-16 unit is at least one byte of UTF-8.
    if (local.isEmpty() || local.size() > kMaxLocalBytes)
        return false;
    qsizetype bytes = 0;
    bool dotAllowed = false; // not first, not after another dot
    for (qsizetype i = 0; i < local.size();) {
        qsizetype units = 0;
        const char32_t c = codePointAt(local, i, units);
        i += units;
        if (c == u'.') {
            if (!dotAllowed)
                return false;
            dotAllowed = false;
            ++bytes;
            continue;
        }
        if (!isLocalPartCharacter(c))
            return false;
        dotAllowed = true;
        bytes += utf8Length(c);
    }
    return dotAllowed && bytes <= kMaxLocalBytes;
}

bool isDottedQuad(QStringView domain)
{
    int part = 0;
    qsizetype i = 0;
    for (;;) {
        int value = 0;
        const qsizetype start = i;
        for (; i < domain.size() && domain[i] >= u'0' && domain[i] <= u'9'; ++i) {
            if (value <= 255)
                value = value * 10 + (domain[i].unicode() - u'0');
        }
        if (i == start || value > (part == 0 ? 239 : 255))
            return false;
        ++part;
        if (i == domain.size())
            return part == 4;
        if (domain[i] != u'.' || part == 4)
            return false;
        ++i;
    }
}

bool isValidDomain(QStringView domain)
{
    if (isDottedQuad(domain))
        return true;
    if (domain.size() > 2 * kMaxDomainCharacters)
        return false;
    qsizetype characters = 0;
    qsizetype labels = 0;
    QStringView last, beforeLast;
    for (qsizetype start = 0;;) {
        const qsizetype dot = domain.indexOf(u'.', start);
        const QStringView label = domain.sliced(start, (dot < 0 ? domain.size() : dot) - start);
        const qsizetype n = labelCharacters(label);
        if (n < 0)
            return false;
        characters += n + (dot < 0 ? 0 : 1);
        ++labels;
        beforeLast = last;
        last = label;
        if (dot < 0)
            break;
        start = dot + 1;
    }
    if (labels < 2 || characters > kMaxDomainCharacters || isReservedForExamples(domain))
        return false;
    // A top-level domain whose own entry the list leaves out, naming only the
    // zones under it (za: co.za, org.za, ...), is known by those.
    return listed({last}) || listed({beforeLast, last});
}

bool isTopLevelDomain(QStringView label)
{
    return labelCharacters(label) > 0 && listed({label});
}

bool isReservedForExamples(QStringView domain)
{
    // Letters that only look like others ("ｅｘａｍｐｌｅ") are the same name to a resolver.
    QString folded;
    if (!isAscii(domain)) {
        folded = domain.toString().normalized(QString::NormalizationForm_KC);
        domain = folded;
    }
    for (const char *reserved : {"example.com", "example.net", "example.org"}) {
        const QLatin1String r(reserved);
        if (domain.endsWith(r, Qt::CaseInsensitive)
            && (domain.size() == r.size() || domain.at(domain.size() - r.size() - 1) == u'.'))
            return true;
    }
    return false;
}

} // namespace EmailValidator
} // namespace gleanwell
