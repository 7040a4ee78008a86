#include "linkreader.h"

#include <QStringDecoder>

#include <cstring>

namespace gleanwell {

namespace {

// Tags longer than this are none that matter here.
constexpr int kMaxTagName = 10;
// Nor are attribute names: only "href" is kept.
constexpr int kMaxAttributeName = 4;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Elements whose content is text to a browser, never tags.
bool holdsRawText(const QByteArray &name)
{
    static const char *const kNames[]
            = {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"};
    for (const char *n : kNames) {
        if (name == n)
            return true;
    }
    return false;
}

struct NamedReference
{
    const char *name;
    char16_t code;
    bool legacy; // also known without its ";"
};

// The references of HTML 4's Latin-1 set, U+00A0 to U+00FF in order; all of
// them are known without their ";" too.
const char *const kLatin1Names[]
        = {"nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
           "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
           "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
           "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
           "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
           "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
           "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
           "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
           "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
static_assert(sizeof kLatin1Names / sizeof *kLatin1Names == 96, "U+00A0 to U+00FF");

// The others known here: the markup characters, and common punctuation.
const NamedReference kOtherNames[]
        = {{"amp", u'&', true},          {"AMP", u'&', true},          {"lt", u'<', true},
           {"LT", u'<', true},           {"gt", u'>', true},           {"GT", u'>', true},
           {"quot", u'"', true},         {"QUOT", u'"', true},         {"COPY", u'\u00A9', true},
           {"REG", u'\u00AE', true},     {"apos", u'\'', false},       {"hellip", u'\u2026', false},
           {"ndash", u'\u2013', false},  {"mdash", u'\u2014', false},  {"lsquo", u'\u2018', false},
           {"rsquo", u'\u2019', false},  {"ldquo", u'\u201C', false},  {"rdquo", u'\u201D', false},
           {"bull", u'\u2022', false},   {"euro", u'\u20AC', false},   {"trade", u'\u2122', false},
           {"OElig", u'\u0152', false},  {"oelig", u'\u0153', false},  {"Scaron", u'\u0160', false},
           {"scaron", u'\u0161', false}, {"Yuml", u'\u0178', false},   {"ensp", u'\u2002', false},
           {"emsp", u'\u2003', false},   {"thinsp", u'\u2009', false}, {"zwnj", u'\u200C', false},
           {"zwj", u'\u200D', false}};

// The character of a name, or 0; legacy says whether it may go without ";".
char16_t namedReference(const QString &name, bool *legacy)
{
    if (name.size() > 6)
        return 0;
    const QByteArray ascii = name.toLatin1();
    for (int i = 0; i < 96; ++i) {
        if (ascii == kLatin1Names[i]) {
            *legacy = true;
            return char16_t(0xA0 + i);
        }
    }
    for (const NamedReference &ref : kOtherNames) {
        if (ascii == ref.name) {
            *legacy = ref.legacy;
            return ref.code;
        }
    }
    return 0;
}

// What a browser makes of &#N;: the C1 controls are read as windows-1252,
// and what is no character becomes U+FFFD.
char32_t numericReference(char32_t value)
{
    static const char16_t kWindows1252[32]
            = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
               0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
               0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0xFFFD;
    if (value >= 0x80 && value <= 0x9F)
        return kWindows1252[value - 0x80];
    return value;
}

bool isAsciiAlnum(QChar c)
{
    return c.unicode() < 128 && (isAsciiLetter(char(c.unicode())) || (c >= u'0' && c <= u'9'));
}

// Bytes cut at a limit may end inside a UTF-8 sequence: the broken end goes.
QByteArray withoutBrokenEnd(const QByteArray &bytes)
{
    qsizetype lead = bytes.size() - 1;
    for (int back = 0; back < 3 && lead >= 0 && (uchar(bytes.at(lead)) & 0xC0) == 0x80; ++back)
        --lead;
    if (lead < 0)
        return bytes;
    const uchar first = uchar(bytes.at(lead));
    const int length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    return bytes.size() - lead < length ? bytes.left(lead) : bytes;
}

} // namespace

QString LinkReader::decode(const QByteArray &raw, bool attribute)
{
    const QByteArray bytes = withoutBrokenEnd(raw);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(raw);
    if (!text.contains(u'&'))
        return text;
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != u'&') {
            out += c;
            continue;
        }
        qsizetype j = i + 1;
        if (j < n && text.at(j) == u'#') {
            ++j;
            const bool hex = j < n && (text.at(j) == u'x' || text.at(j) == u'X');
            if (hex)
                ++j;
            const qsizetype digitsStart = j;
            char32_t value = 0;
            for (; j < n; ++j) {
                const char16_t d = text.at(j).unicode();
                int digit = -1;
                if (d >= u'0' && d <= u'9')
                    digit = d - u'0';
                else if (hex && d >= u'a' && d <= u'f')
                    digit = d - u'a' + 10;
                else if (hex && d >= u'A' && d <= u'F')
                    digit = d - u'A' + 10;
                if (digit < 0)
                    break;
                value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + char32_t(digit);
            }
            if (j == digitsStart) {
                out += c; // "&#" with no number is text
                continue;
            }
            if (j < n && text.at(j) == u';')
                ++j;
            const char32_t code = numericReference(value);
            out += QString::fromUcs4(&code, 1);
            i = j - 1;
            continue;
        }
        qsizetype end = j;
        while (end < n && end - j < 8 && isAsciiAlnum(text.at(end)))
            ++end;
        bool legacy = false;
        if (end < n && text.at(end) == u';') {
            if (const char16_t code = namedReference(text.mid(j, end - j), &legacy)) {
                out += QChar(code);
                i = end;
                continue;
            }
        }
        // Without ";": the longest name known that way.
        bool done = false;
        for (qsizetype length = qMin<qsizetype>(end - j, 6); length >= 2 && !done; --length) {
            const char16_t code = namedReference(text.mid(j, length), &legacy);
            if (!code || !legacy)
                continue;
            const qsizetype after = j + length;
            if (attribute && after < n && (isAsciiAlnum(text.at(after)) || text.at(after) == u'='))
                break;
            out += QChar(code);
            i = after - 1;
            done = true;
        }
        if (!done)
            out += c;
    }
    return out;
}

void LinkReader::feed(const char *data, std::size_t size)
{
    for (std::size_t i = 0; i < size && !m_stopped; ++i)
        step(data[i]);
}

void LinkReader::finish()
{
    if (!m_stopped)
        closeLink();
    m_state = State::Data;
}

void LinkReader::addText(char c)
{
    if (m_inLink && m_linkText.size() < kMaxText)
        m_linkText += c;
}

void LinkReader::beginTag(char c, bool endTag)
{
    m_endTag = endTag;
    m_tagName.clear();
    m_tagName += lower(c);
    m_tagNameLong = false;
    m_haveHref = false;
    m_hrefLong = false;
    m_href.clear();
    m_state = State::TagName;
}

void LinkReader::attributeEnded()
{
    if (m_capturing) {
        m_haveHref = true;
        m_capturing = false;
    }
    m_attributeName.clear();
    m_attributeNameLong = false;
}

void LinkReader::tagEnded()
{
    m_state = State::Data;
    const QByteArray &name = m_tagNameLong ? QByteArray() : m_tagName;
    if (name == "a") {
        closeLink();
        if (!m_endTag && m_haveHref && !m_hrefLong)
            openLink();
    } else if (name == "base" && !m_endTag && m_haveHref && !m_hrefLong && !m_baseSeen) {
        m_baseSeen = true;
        m_base = decode(m_href, true).trimmed();
    } else if (!m_endTag && holdsRawText(name)) {
        m_rawEnd = "</" + name;
        m_rawMatched = 0;
        m_state = State::RawText;
    } else if (name == "br" || name == "p" || name == "div" || name == "li" || name == "img") {
        addText(' '); // "Kontakt<br>Impressum" is two words, "<b>Kon</b>takt" one
    }
    m_href.clear();
}

void LinkReader::openLink()
{
    m_inLink = true;
    m_linkHref = m_href;
    m_linkText.clear();
}

void LinkReader::closeLink()
{
    if (!m_inLink)
        return;
    m_inLink = false;
    PageLink link;
    link.href = decode(m_linkHref, true).trimmed();
    link.text = decode(m_linkText, false).simplified();
    m_linkHref.clear();
    m_linkText.clear();
    if (!m_sink(link))
        m_stopped = true;
}

void LinkReader::step(char c)
{
    switch (m_state) {
    case State::Data:
        if (c == '<')
            m_state = State::TagOpen;
        else
            addText(c);
        return;
    case State::TagOpen:
        if (isAsciiLetter(c)) {
            beginTag(c, false);
        } else if (c == '/') {
            m_state = State::EndTagOpen;
        } else if (c == '!') {
            m_state = State::MarkupOpen;
        } else if (c == '?') {
            m_state = State::BogusComment;
        } else {
            addText('<');
            m_state = State::Data;
            step(c);
        }
        return;
    case State::EndTagOpen:
        if (isAsciiLetter(c))
            beginTag(c, true);
        else
            m_state = c == '>' ? State::Data : State::BogusComment;
        return;
    case State::TagName:
        if (isSpace(c) || c == '/') {
            m_state = State::BeforeAttributeName;
        } else if (c == '>') {
            tagEnded();
        } else if (m_tagName.size() < kMaxTagName) {
            m_tagName += lower(c);
        } else {
            m_tagNameLong = true;
        }
        return;
    case State::BeforeAttributeName:
        if (isSpace(c) || c == '/')
            return;
        if (c == '>') {
            tagEnded();
            return;
        }
        m_attributeName.clear();
        m_attributeName += lower(c);
        m_attributeNameLong = false;
        m_state = State::AttributeName;
        return;
    case State::AttributeName:
        if (isSpace(c)) {
            m_state = State::AfterAttributeName;
        } else if (c == '/') {
            attributeEnded();
            m_state = State::BeforeAttributeName;
        } else if (c == '=') {
            m_state = State::BeforeAttributeValue;
        } else if (c == '>') {
            attributeEnded();
            tagEnded();
        } else if (m_attributeName.size() < kMaxAttributeName) {
            m_attributeName += lower(c);
        } else {
            m_attributeNameLong = true;
        }
        return;
    case State::AfterAttributeName:
        if (isSpace(c))
            return;
        if (c == '=') {
            m_state = State::BeforeAttributeValue;
            return;
        }
        attributeEnded();
        m_state = State::BeforeAttributeName;
        step(c);
        return;
    case State::BeforeAttributeValue:
        if (isSpace(c))
            return;
        // Only the tag's first href is kept, and only an <a>'s or a <base>'s.
        m_capturing = !m_endTag && !m_haveHref && !m_attributeNameLong && m_attributeName == "href" && !m_tagNameLong
                && (m_tagName == "a" || m_tagName == "base");
        if (c == '"') {
            m_state = State::ValueDoubleQuoted;
        } else if (c == '\'') {
            m_state = State::ValueSingleQuoted;
        } else if (c == '>') {
            attributeEnded();
            tagEnded();
        } else {
            m_state = State::ValueUnquoted;
            step(c);
        }
        return;
    case State::ValueDoubleQuoted:
    case State::ValueSingleQuoted:
        if (c == (m_state == State::ValueDoubleQuoted ? '"' : '\'')) {
            attributeEnded();
            m_state = State::BeforeAttributeName;
            return;
        }
        break;
    case State::ValueUnquoted:
        if (isSpace(c)) {
            attributeEnded();
            m_state = State::BeforeAttributeName;
            return;
        }
        if (c == '>') {
            attributeEnded();
            tagEnded();
            return;
        }
        break;
    case State::MarkupOpen:
        if (c == '-') {
            m_state = State::MarkupDash;
        } else {
            m_state = State::BogusComment;
            step(c);
        }
        return;
    case State::MarkupDash:
        if (c == '-') {
            m_state = State::CommentStart;
        } else {
            m_state = State::BogusComment;
            step(c);
        }
        return;
    case State::CommentStart:
        // "<!-->" and "<!--->" are whole comments.
        if (c == '>') {
            m_state = State::Data;
        } else {
            m_state = c == '-' ? State::CommentStartDash : State::Comment;
            m_commentDashes = 0;
        }
        return;
    case State::CommentStartDash:
        m_state = c == '>' ? State::Data : State::Comment;
        m_commentDashes = c == '-' ? 2 : 0;
        return;
    case State::Comment:
        if (c == '>' && m_commentDashes >= 2)
            m_state = State::Data;
        else
            m_commentDashes = c == '-' ? m_commentDashes + 1 : 0;
        return;
    case State::BogusComment:
        if (c == '>')
            m_state = State::Data;
        return;
    case State::RawText:
        if (m_rawMatched == m_rawEnd.size()) {
            if (isSpace(c) || c == '/' || c == '>') {
                m_tagName = m_rawEnd.mid(2);
                m_tagNameLong = false;
                m_endTag = true;
                m_haveHref = false;
                m_state = State::BeforeAttributeName;
                step(c);
                return;
            }
            m_rawMatched = 0;
        }
        if (lower(c) == m_rawEnd.at(m_rawMatched))
            ++m_rawMatched;
        else
            m_rawMatched = c == '<' ? 1 : 0;
        return;
    }
    // A character of an attribute's value.
    if (m_capturing) {
        if (m_href.size() < kMaxHref)
            m_href += c;
        else
            m_hrefLong = true;
    }
}

} // namespace gleanwell
