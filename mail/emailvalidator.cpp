#include "emailvalidator.h"

#include <QChar>
#include <QUrl>

#include <idn2.h>
#include <libpsl.h>

#include <memory>
#include <string>
#include <vector>

namespace gleanwell {

char32_t codePointAt(QStringView s, qsizetype i, qsizetype &units)
{
    const char16_t c = s[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode())) {
        units = 2;
        return QChar::surrogateToUcs4(c, s[i + 1].unicode());
    }
    units = 1;
    return c;
}

bool isLocalPartCharacter(char32_t c)
{
    if (c < 0x80) {
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
            return true;
        switch (c) {
        case u'!':
        case u'#':
        case u'$':
        case u'%':
        case u'&':
        case u'\'':
        case u'*':
        case u'+':
        case u'/':
        case u'=':
        case u'?':
        case u'^':
        case u'_':
        case u'`':
        case u'{':
        case u'|':
        case u'}':
        case u'~':
        case u'-':
            return true;
        default:
            return false;
        }
    }
    if (QChar::isLetterOrNumber(c) || QChar::isMark(c))
        return true;
    switch (QChar::category(c)) {
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier:
    case QChar::Symbol_Other:
        return true;
    default:
        return false;
    }
}
namespace EmailValidator {

namespace {

constexpr qsizetype kMaxAddressOctets = 254;
constexpr qsizetype kMaxLocalOctets = 64;
constexpr qsizetype kMaxLabelOctets = 63;
constexpr qsizetype kMaxDomainOctets = 253;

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

bool isLdh(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-';
}

// The marks a resolver's mapping drops without a trace (the grapheme joiner,
// the variation selectors): a label holding one shows another name than the
// one asked, and IDNA2008 allows none of them.
bool isIgnorableMark(char32_t c)
{
    return c == 0x034F || c == 0x17B4 || c == 0x17B5 || (c >= 0x180B && c <= 0x180D) || c == 0x180F
            || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
}

bool isLabelCharacter(char32_t c)
{
    if (c < 0x80)
        return isLdh(char16_t(c));
    switch (c) {
    case 0x00B7: // the signs IDNA2008 allows in some places only (meetsContextRules)
    case 0x0375:
    case 0x05F3:
    case 0x05F4:
    case 0x30FB:
        return true;
    default:
        return QChar::isLetterOrNumber(c) || (QChar::isMark(c) && !isIgnorableMark(c));
    }
}

bool isAscii(QStringView s)
{
    for (QChar c : s) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// Letters, digits, combining marks and hyphens, no hyphen first or last.
bool hasLabelCharacters(QStringView label)
{
    if (label.isEmpty() || label.front() == u'-' || label.back() == u'-')
        return false;
    for (qsizetype i = 0; i < label.size();) {
        qsizetype units = 0;
        if (!isLabelCharacter(codePointAt(label, i, units)))
            return false;
        i += units;
    }
    return true;
}

struct IdnFree
{
    void operator()(char *p) const { idn2_free(p); }
};
using IdnText = std::unique_ptr<char, IdnFree>;

IdnText idnLookup(const QByteArray &utf8, int flags)
{
    uint8_t *out = nullptr;
    if (idn2_lookup_u8(reinterpret_cast<const uint8_t *>(utf8.constData()), &out, flags) != IDN2_OK) {
        idn2_free(out);
        return nullptr;
    }
    return IdnText(reinterpret_cast<char *>(out));
}

// The rules IDNA2008 gives by context that the library leaves out (the
// CONTEXTO rules: the middle dot, the keraia, the geresh and gershayim, the
// katakana middle dot, and the two kinds of Arabic-Indic digits not mixed).
bool meetsContextRules(const std::u32string &label)
{
    bool arabicIndic = false, extendedArabicIndic = false, hasKanaOrHan = false, hasKatakanaMiddleDot = false;
    for (std::size_t i = 0; i < label.size(); ++i) {
        const char32_t c = label[i];
        const char32_t before = i > 0 ? label[i - 1] : 0;
        const char32_t after = i + 1 < label.size() ? label[i + 1] : 0;
        switch (c) {
        case 0x00B7: // between two l only (Catalan l·l)
            if (before != U'l' || after != U'l')
                return false;
            break;
        case 0x0375: // before a Greek letter
            if (after == 0 || QChar::script(after) != QChar::Script_Greek)
                return false;
            break;
        case 0x05F3:
        case 0x05F4: // after a Hebrew letter
            if (before == 0 || QChar::script(before) != QChar::Script_Hebrew)
                return false;
            break;
        case 0x30FB:
            hasKatakanaMiddleDot = true;
            break;
        default:
            if (c >= 0x0660 && c <= 0x0669)
                arabicIndic = true;
            else if (c >= 0x06F0 && c <= 0x06F9)
                extendedArabicIndic = true;
            else if (QChar::script(c) == QChar::Script_Hiragana || QChar::script(c) == QChar::Script_Katakana
                     || QChar::script(c) == QChar::Script_Han)
                hasKanaOrHan = true;
        }
    }
    return !(arabicIndic && extendedArabicIndic) && (!hasKatakanaMiddleDot || hasKanaOrHan);
}

bool isRightToLeft(QChar::Direction d)
{
    return d == QChar::DirR || d == QChar::DirAL || d == QChar::DirAN;
}

// The bidi rule for one label of a domain name that holds right-to-left
// text: every label of such a name must keep it, those in Latin letters too.
bool meetsBidiRule(const std::u32string &label)
{
    if (label.empty())
        return false;
    const QChar::Direction first = QChar::direction(label.front());
    if (first != QChar::DirL && first != QChar::DirR && first != QChar::DirAL)
        return false;
    const bool rtl = first != QChar::DirL;
    bool en = false, an = false;
    std::size_t end = label.size();
    while (end > 0 && QChar::direction(label[end - 1]) == QChar::DirNSM)
        --end;
    if (end == 0)
        return false;
    const QChar::Direction last = QChar::direction(label[end - 1]);
    for (char32_t c : label) {
        const QChar::Direction d = QChar::direction(c);
        switch (d) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
            if (!rtl)
                return false;
            an = an || d == QChar::DirAN;
            break;
        case QChar::DirL:
            if (rtl)
                return false;
            break;
        case QChar::DirEN:
            en = true;
            break;
        case QChar::DirES:
        case QChar::DirCS:
        case QChar::DirET:
        case QChar::DirON:
        case QChar::DirBN:
        case QChar::DirNSM:
            break;
        default:
            return false;
        }
    }
    if (rtl)
        return !(en && an)
                && (last == QChar::DirR || last == QChar::DirAL || last == QChar::DirEN || last == QChar::DirAN);
    return last == QChar::DirL || last == QChar::DirEN;
}

// One label as it is sent (its xn-- form, or plain letters, digits and
// hyphens in lower case), and as it reads; empty when it is no label
// IDNA2008 allows. Capitals and full-width forms are mapped first.
struct Label
{
    QByteArray ascii;
    std::u32string unicode;
};

bool toLabel(QStringView text, Label &label)
{
    if (!hasLabelCharacters(text))
        return false;
    if (isAscii(text) && !(text.size() >= 4 && text.first(4).compare(u"xn--", Qt::CaseInsensitive) == 0)) {
        // The common case, without the library.
        if (text.size() > kMaxLabelOctets || (text.size() >= 4 && text[2] == u'-' && text[3] == u'-'))
            return false;
        label.ascii = text.toLatin1().toLower();
        label.unicode.assign(label.ascii.cbegin(), label.ascii.cend());
        return true;
    }
    // Mapped as a resolver maps what a user typed, then held to IDNA2008
    // itself: the xn-- form must decode to a label that encodes to it again.
    const IdnText mapped = idnLookup(text.toUtf8(), IDN2_NONTRANSITIONAL);
    if (!mapped)
        return false;
    const QByteArray ace(mapped.get());
    if (ace.size() > kMaxLabelOctets || ace.contains('.'))
        return false;
    if (!ace.startsWith("xn--")) {
        if (ace.size() >= 4 && ace[2] == '-' && ace[3] == '-')
            return false;
        label.ascii = ace;
        label.unicode.assign(ace.cbegin(), ace.cend());
        return true;
    }
    char *decoded = nullptr;
    if (idn2_to_unicode_8z8z(ace.constData(), &decoded, 0) != IDN2_OK) {
        idn2_free(decoded);
        return false;
    }
    const IdnText unicode(decoded);
    const QByteArray utf8(unicode.get());
    if (isAscii(QString::fromLatin1(utf8)))
        return false; // an xn-- form of plain letters
    const IdnText strict = idnLookup(utf8, IDN2_NO_TR46);
    if (!strict || ace != strict.get())
        return false;
    label.ascii = ace;
    label.unicode = QString::fromUtf8(utf8).toStdU32String();
    return meetsContextRules(label.unicode);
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

namespace {

// The octets of a local part in UTF-8, or -1 when it is none: runs of
// today's atext or of letters, marks, digits and symbols beyond ASCII,
// joined by single dots.
qsizetype localOctets(QStringView local)
{
    // A UTF-16 unit is at least one octet of UTF-8.
    if (local.isEmpty() || local.size() > kMaxLocalOctets)
        return -1;
    qsizetype octets = 0;
    bool dotAllowed = false; // not first, not after another dot
    for (qsizetype i = 0; i < local.size();) {
        qsizetype units = 0;
        const char32_t c = codePointAt(local, i, units);
        i += units;
        ++octets;
        if (c == u'.') {
            if (!dotAllowed)
                return -1;
            dotAllowed = false;
            continue;
        }
        if (!isLocalPartCharacter(c))
            return -1;
        dotAllowed = true;
        octets += utf8Length(c) - 1;
    }
    return dotAllowed && octets <= kMaxLocalOctets ? octets : -1;
}

// The domain as it is sent (dotted quad, or its labels in xn-- form and
// lower case), or an empty text when it is none the rule allows.
QByteArray sentDomain(QStringView domain)
{
    if (isDottedQuad(domain))
        return domain.toLatin1();
    // Every label takes at least one octet; a mapping seldom shrinks one.
    if (domain.size() > 4 * kMaxDomainOctets)
        return QByteArray();
    QByteArray sent;
    std::vector<std::u32string> labels;
    bool rightToLeft = false;
    QStringView last, beforeLast;
    for (qsizetype start = 0;;) {
        const qsizetype dot = domain.indexOf(u'.', start);
        const QStringView text = domain.sliced(start, (dot < 0 ? domain.size() : dot) - start);
        Label label;
        if (!toLabel(text, label))
            return QByteArray();
        if (!sent.isEmpty())
            sent += '.';
        sent += label.ascii;
        if (sent.size() > kMaxDomainOctets)
            return QByteArray();
        if (label.ascii.startsWith("xn--")) {
            for (char32_t c : label.unicode)
                rightToLeft = rightToLeft || isRightToLeft(QChar::direction(c));
        }
        labels.push_back(std::move(label.unicode));
        beforeLast = last;
        last = text;
        if (dot < 0)
            break;
        start = dot + 1;
    }
    if (labels.size() < 2 || isReservedForExamples(domain))
        return QByteArray();
    if (rightToLeft) {
        for (const std::u32string &label : labels) {
            if (!meetsBidiRule(label))
                return QByteArray();
        }
    }
    // A top-level domain whose own entry the list leaves out, naming only the
    // zones under it (za: co.za, org.za, ...), is known by those.
    if (!listed({last}) && !listed({beforeLast, last}))
        return QByteArray();
    return sent;
}

} // namespace

bool isValidAddress(QStringView address)
{
    const QStringView a = trimSpaces(address);
    const qsizetype at = a.indexOf(u'@');
    if (at < 0 || a.indexOf(u'@', at + 1) >= 0)
        return false;
    const qsizetype local = localOctets(a.first(at));
    if (local < 0)
        return false;
    const QByteArray domain = sentDomain(a.sliced(at + 1));
    return !domain.isEmpty() && local + 1 + domain.size() <= kMaxAddressOctets;
}

bool isValidLocalPart(QStringView local)
{
    return localOctets(local) >= 0;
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
    return !sentDomain(domain).isEmpty();
}

QString domainAsSent(QStringView domain)
{
    return QString::fromLatin1(sentDomain(domain));
}

bool isTopLevelDomain(QStringView label)
{
    return hasLabelCharacters(label) && listed({label});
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
