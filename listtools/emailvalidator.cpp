#include "emailvalidator.h"

#include <QVarLengthArray>

#include <cstring>
#include <string>
#include <string_view>

namespace gleanwell {
namespace EmailValidator {

const char *const TopLevelDomains
        = "AERO BIZ COM COOP EDU GOV INFO INT MIL MUSEUM NAME NET ORG PRO AC AD AE AF AG AI AL AM AN AO AQ AR AS "
          "AT AU AW AZ BA BB BD BE BF BG BH BI BJ BM BN BO BR BS BT BV BW BY BZ CA CC CD CF CG CH CI CK CL CM CN CO "
          "CR CU CV CX CY CZ DE DJ DK DM DO DZ EC EE EG EH ER ES ET FI FJ FK FM FO FR GA GD GE GF GG GH GI GL GM GN "
          "GP GQ GR GS GT GU GW GY HK HM HN HR HT HU ID IE IL IM IN IO IQ IR IS IT JE JM JO JP KE KG KH KI KM KN KP "
          "KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD MG MH MK ML MM MN MO MP MQ MR MS MT MU MV MW MX MY "
          "MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL PM PN PR PS PT PW PY QA RE RO RU RW SA SB "
          "SC SD SE SG SH SI SJ SK SL SM SN SO SR ST SV SY SZ TC TD TF TG TH TJ TK TM TN TO TP TR TT TV TW TZ UA UG "
          "UK UM US UY UZ VA VC VE VG VI VN VU WF WS YE YT YU ZA ZM ZW";

namespace {

QStringView trimSpaces(QStringView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s[b] == u' ')
        ++b;
    while (e > b && s[e - 1] == u' ')
        --e;
    return s.mid(b, e - b);
}

// An optionally signed decimal integer with blanks around it; its value,
// saturated far above any bound that is tested.
bool numericValue(QStringView part, long long &value)
{
    qsizetype i = 0, n = part.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (i < n && blank(part[i]))
        ++i;
    while (n > i && blank(part[n - 1]))
        --n;
    bool negative = false;
    if (i < n && (part[i] == u'+' || part[i] == u'-')) {
        negative = part[i] == u'-';
        ++i;
    }
    if (i == n)
        return false;
    long long v = 0;
    for (; i < n; ++i) {
        const char16_t c = part[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        if (v < 1000000)
            v = v * 10 + (c - u'0');
    }
    value = negative ? -v : v;
    return true;
}

} // namespace

bool isValidAddress(QStringView address)
{
    const qsizetype at = address.indexOf(u'@');
    if (at < 0 || address.indexOf(u'@', at + 1) >= 0)
        return false;
    return isValidDomain(address.mid(at + 1));
}

bool isValidIpAddress(QStringView d)
{
    qsizetype start = 0;
    int part = 0;
    for (;;) {
        const qsizetype dot = d.indexOf(u'.', start);
        const QStringView piece = d.mid(start, (dot < 0 ? d.size() : dot) - start);
        if (part == 4)
            return false;
        long long value = 0;
        if (!numericValue(piece, value))
            return false;
        if (value > (part == 0 ? 239 : 255))
            return false;
        ++part;
        if (dot < 0)
            break;
        start = dot + 1;
    }
    return part == 4;
}

bool isValidDomain(QStringView domain)
{
    const QStringView trimmed = trimSpaces(domain);
    if (trimmed.isEmpty())
        return false;
    // Upper case for A to Z only: no other letter can match the table anyway.
    QVarLengthArray<char16_t, 256> upper(trimmed.size());
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        const char16_t c = trimmed[i].unicode();
        upper[i] = c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
    }
    const QStringView d(upper.constData(), upper.size());
    if (isValidIpAddress(d))
        return true;
    const qsizetype lastDot = d.lastIndexOf(u'.');
    if (lastDot < 0)
        return false;
    const QStringView label = d.mid(lastDot + 1);
    if (label.size() > 791)
        return false;
    char ascii[792];
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label[i].unicode() > 0x7F)
            return false;
        ascii[i] = char(label[i].unicode());
    }
    return std::string_view(TopLevelDomains).find(std::string_view(ascii, std::size_t(label.size())))
            != std::string_view::npos;
}

} // namespace EmailValidator
} // namespace gleanwell
