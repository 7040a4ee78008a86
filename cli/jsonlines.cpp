#include "jsonlines.h"

#include "pages/textfile.h"
#include "export/rowbuffers.h"

#include <cstring>
#include <string>

namespace gleanwell::jsonl {

namespace {

using rowbuffers::bomLength;
using rowbuffers::Column;
using rowbuffers::Output;

constexpr char kHexDigits[] = "0123456789abcdef";

bool isSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

// Writes c in one to four bytes and returns the position after them; U+00E9 becomes C3 A9. The
// caller provides the room and has already replaced lone surrogates, which are not checked here.
char *putUtf8(char *q, char32_t c)
{
    if (c < 0x80) {
        *q++ = char(c);
    } else if (c < 0x800) {
        *q++ = char(0xC0 | (c >> 6));
        *q++ = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *q++ = char(0xE0 | (c >> 12));
        *q++ = char(0x80 | ((c >> 6) & 0x3F));
        *q++ = char(0x80 | (c & 0x3F));
    } else {
        *q++ = char(0xF0 | (c >> 18));
        *q++ = char(0x80 | ((c >> 12) & 0x3F));
        *q++ = char(0x80 | ((c >> 6) & 0x3F));
        *q++ = char(0x80 | (c & 0x3F));
    }
    return q;
}

// One text as a JSON string, quotes included: '"', '\' and the control
// characters escaped, everything else as UTF-8 (U+2028 and U+2029 too,
// which JSON allows). Half a surrogate pair, which UTF-8 cannot hold,
// becomes U+FFFD.
void appendString(Output &out, const QString &text)
{
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    // ASCII that needs no escape goes straight in.
    char *d = out.room(n + 2);
    *d++ = '"';
    // Stays the index of the first unit not yet written, so the slow path goes on exactly where
    // the fast one stopped.
    qsizetype i = 0;
    for (; i < n; ++i) {
        const char16_t c = p[i];
        if (c >= 0x80 || c < 0x20 || c == u'"' || c == u'\\')
            break;
        d[i] = char(c);
    }
    if (i == n) {
        d[n] = '"';
        return;
    }
    // The rest the long way, in room for the longest form of each unit
    // (\u001f) and the closing quote; what is left over is given back.
    out.room(-(n + 1 - i));
    // Six bytes a unit is enough for UTF-8 too: a single unit takes at most three and a surrogate
    // pair four for its two units. For ab"c the fast path keeps the opening quote and ab, then 6 *
    // 2 + 1 = 13 bytes are reserved, four are written and nine go back.
    const qsizetype reserved = 6 * (n - i) + 1;
    char *const start = out.room(reserved);
    char *q = start;
    for (; i < n; ++i) {
        char32_t c = p[i];
        if (c >= 0x20 && c != u'"' && c != u'\\') {
            if (isSurrogate(c)) {
                // The low half is consumed by the ++i inside the sum. D83D DE00 gives 0x10000 +
                // 0xF400 + 0x200 = 0x1F600.
                if (c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF)
                    c = 0x10000 + ((c - 0xD800) << 10) + (p[++i] - 0xDC00);
                else
                    c = 0xFFFD;
            }
            q = putUtf8(q, c);
            continue;
        }
        *q++ = '\\';
        switch (c) {
        case u'"':
            *q++ = '"';
            break;
        case u'\\':
            *q++ = '\\';
            break;
        case u'\b':
            *q++ = 'b';
            break;
        case u'\f':
            *q++ = 'f';
            break;
        case u'\n':
            *q++ = 'n';
            break;
        case u'\r':
            *q++ = 'r';
            break;
        case u'\t':
            *q++ = 't';
            break;
        default:
            *q++ = 'u';
            *q++ = '0';
            *q++ = '0';
            *q++ = kHexDigits[c >> 4];
            *q++ = kHexDigits[c & 15];
        }
    }
    *q++ = '"';
    out.room(-(reserved - (q - start)));
}

} // namespace

QByteArray write(const QVector<ResultRow> &rows)
{
    // {"address":"","url":"","status":""} and a line end
    constexpr qsizetype kFixed = 37;
    // Sizes are in UTF-16 units, so non-ASCII text and escapes take more bytes than counted; the
    // extra eighth leaves some slack for them.
    qsizetype estimate = 0;
    for (const ResultRow &r : rows)
        estimate += r.address.size() + r.url.size() + r.status.size() + kFixed;
    Output out(estimate + estimate / 8);
    // The three keys are written even when a text is empty. Parser reads an empty url or status
    // back as hasUrl or hasStatus false, just as if the key were absent. Line ends inside a text
    // are escaped, which keeps a row on one line.
    for (const ResultRow &r : rows) {
        out.put("{\"address\":");
        appendString(out, r.address);
        out.put(",\"url\":");
        appendString(out, r.url);
        out.put(",\"status\":");
        appendString(out, r.status);
        out.put("}\n");
    }
    return out.take();
}

namespace {

const char *const kOpenObject = "the object does not end on its line";

// The first three values index m_columns and the names in fieldValue, so their order matters.
// OtherKey is no valid index; object sends it to value instead.
enum Field { Address, Url, Status, OtherKey };

// Reads the lines of one input in one pass over its bytes. Values of other
// keys, however deeply nested, are checked with a stack of their open
// arrays and objects, never by recursion.
class Parser
{
public:
    // Keeps a pointer into bytes without owning them, so the array must outlive the parser
    // unchanged. Reading starts after a byte order mark, if there is one.
    explicit Parser(const QByteArray &bytes) : m_p(bytes.constData()), m_n(bytes.size()), m_i(bomLength(bytes)) { }

    // Blank lines make no row but are counted, so errorLine, which starts at 1, matches the input.
    // No method below steps over a line end, so an object cannot spread over two lines and throw
    // the count off. After a failure the result still holds the rows read before it.
    ParseResult run(qsizetype expectedRows)
    {
        ParseResult result;
        result.rows.reserve(expectedRows);
        qsizetype line = 1;
        while (m_i < m_n) {
            skipBlanks();
            if (m_i < m_n && (m_p[m_i] == '\r' || m_p[m_i] == '\n')) {
                if (m_p[m_i] == '\r' && m_i + 1 < m_n && m_p[m_i + 1] == '\n')
                    ++m_i;
                ++m_i;
                ++line;
                continue;
            }
            if (m_i >= m_n)
                break;
            ResultRow row;
            bool ok = object(row);
            if (ok) {
                // The line end itself is left for the next turn of the loop, which counts it. Two
                // objects on one line are refused here.
                skipBlanks();
                if (!atLineEnd())
                    ok = fail("unexpected text after the object");
            }
            if (!ok) {
                result.errorLine = line;
                result.error = m_error;
                return result;
            }
            result.rows.append(std::move(row));
        }
        return result;
    }

private:
    // The end of the input counts as a line end, so once this is false m_p[m_i] may be read.
    bool atLineEnd() const { return m_i >= m_n || m_p[m_i] == '\n' || m_p[m_i] == '\r'; }
    void skipBlanks()
    {
        while (m_i < m_n && (m_p[m_i] == ' ' || m_p[m_i] == '\t'))
            ++m_i;
    }
    bool fail(const QString &why)
    {
        m_error = why;
        return false;
    }
    bool fail(const char *why) { return fail(QString::fromUtf8(why)); }

    bool object(ResultRow &row)
    {
        // run calls this with m_i on a byte that exists. An empty object is accepted and gives a
        // row with empty texts.
        if (m_p[m_i] != '{')
            return fail("expected an object, beginning with {");
        ++m_i;
        skipBlanks();
        if (m_i < m_n && m_p[m_i] == '}') {
            ++m_i;
            return true;
        }
        for (;;) {
            if (!member())
                return false;
            const Field field = fieldOf(m_string, m_stringSize);
            if (field == OtherKey) {
                if (!value())
                    return false;
            } else if (!fieldValue(field, row)) {
                return false;
            }
            skipBlanks();
            if (atLineEnd())
                return fail(kOpenObject);
            if (m_p[m_i] == ',') {
                ++m_i;
                // Back to member, which insists on a key, so a comma right before the closing
                // brace is an error.
                continue;
            }
            if (m_p[m_i] == '}') {
                ++m_i;
                return true;
            }
            return fail("expected ',' or '}' after a value");
        }
    }

    static Field fieldOf(const char *key, qsizetype size)
    {
        auto is = [&](const char *name) {
            return size == qsizetype(std::strlen(name)) && std::memcmp(key, name, std::size_t(size)) == 0;
        };
        return is("address") ? Address : is("url") ? Url : is("status") ? Status : OtherKey;
    }

    // The value of "address", "url" or "status": a string, or null for nothing.
    bool fieldValue(Field field, ResultRow &row)
    {
        skipBlanks();
        if (atLineEnd())
            return fail(kOpenObject);
        QString text;
        if (m_p[m_i] == '"') {
            if (!string())
                return false;
            text = m_columns[field].take(m_string, m_stringSize, true);
        } else if (!literal("null")) {
            // Kept because value moves m_i on. The wrong value is read through first so that
            // broken syntax gets its own message; only a well-formed one is reported by its kind,
            // as in "url" must be a string or null, not a number. After the four letters and
            // brackets tested below, only a number can be left.
            const char first = m_p[m_i];
            if (!value())
                return false;
            static const char *const names[] = {"address", "url", "status"};
            const char *kind = first == '{' ? "an object"
                    : first == '['          ? "an array"
                    : first == 't'          ? "true"
                    : first == 'f'          ? "false"
                                            : "a number";
            return fail(QStringLiteral("\"%1\" must be a string or null, not %2")
                                .arg(QLatin1String(names[field]), QLatin1String(kind)));
        }
        switch (field) {
        case Address:
            row.address = std::move(text);
            break;
        case Url:
            // Must be read before text is moved from. Null leaves text empty and so counts the
            // same as "".
            row.hasUrl = !text.isEmpty();
            row.url = std::move(text);
            break;
        case Status:
            row.hasStatus = !text.isEmpty();
            row.status = std::move(text);
            break;
        case OtherKey:
            break;
        }
        return true;
    }

    // A key and its colon, with blanks before either.
    bool member()
    {
        // Leaves the key in m_string and m_i just after the colon; blanks there are skipped by
        // whoever reads the value.
        skipBlanks();
        if (atLineEnd())
            return fail(kOpenObject);
        if (m_p[m_i] != '"')
            return fail("expected a key in quotes");
        if (!string())
            return false;
        skipBlanks();
        if (m_i >= m_n || m_p[m_i] != ':')
            return fail("expected ':' after a key");
        ++m_i;
        return true;
    }

    bool literal(const char *word)
    {
        // The length test keeps memcmp inside the input. On a mismatch m_i stays put, so callers
        // can try one word after another. What follows the word is not looked at: in truex the x
        // is refused by the caller, which wants a comma or a closing bracket.
        const qsizetype size = qsizetype(std::strlen(word));
        if (m_n - m_i < size || std::memcmp(m_p + m_i, word, std::size_t(size)) != 0)
            return false;
        m_i += size;
        return true;
    }

    bool digits()
    {
        const qsizetype start = m_i;
        while (m_i < m_n && m_p[m_i] >= '0' && m_p[m_i] <= '9')
            ++m_i;
        return m_i > start;
    }

    bool number()
    {
        if (m_p[m_i] == '-')
            ++m_i;
        // A leading zero stands alone, so 01 stops after the 0 and the caller refuses the 1.
        if (m_i < m_n && m_p[m_i] == '0')
            ++m_i;
        else if (!digits())
            return fail("a number without digits");
        if (m_i < m_n && m_p[m_i] == '.') {
            ++m_i;
            if (!digits())
                return fail("a number without digits after its '.'");
        }
        if (m_i < m_n && (m_p[m_i] == 'e' || m_p[m_i] == 'E')) {
            ++m_i;
            if (m_i < m_n && (m_p[m_i] == '+' || m_p[m_i] == '-'))
                ++m_i;
            if (!digits())
                return fail("a number without digits in its exponent");
        }
        return true;
    }

    // Any JSON value, checked and left out.
    bool value()
    {
        m_open.clear();
        // The outer loop reads the start of a value, the inner one what follows its end. For
        // [1,{"a":2}] the stack gets [, the 1 is read, the comma leads back to the outer loop, {
        // is pushed and member takes "a":, the 2 is read, then } and ] each pop one entry and the
        // empty stack ends the value.
        for (;;) {
            // A value begins here.
            skipBlanks();
            if (atLineEnd())
                return fail(kOpenObject);
            const char c = m_p[m_i];
            if (c == '"') {
                if (!string())
                    return false;
            } else if (c == '{' || c == '[') {
                ++m_i;
                skipBlanks();
                // An empty array or object is complete at once and is never pushed; otherwise the
                // loop would demand a value inside it.
                if (m_i < m_n && m_p[m_i] == (c == '{' ? '}' : ']')) {
                    ++m_i;
                } else {
                    m_open += c;
                    if (c == '{' && !member())
                        return false;
                    continue;
                }
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                if (!number())
                    return false;
            } else if (!literal("true") && !literal("false") && !literal("null")) {
                return fail("expected a value");
            }
            // A value ends here: it closes arrays and objects, or another follows.
            for (;;) {
                if (m_open.empty())
                    return true;
                skipBlanks();
                if (atLineEnd())
                    return fail(kOpenObject);
                const bool inObject = m_open.back() == '{';
                if (m_p[m_i] == ',') {
                    ++m_i;
                    if (inObject && !member())
                        return false;
                    // Leaves only the inner loop, so another value must follow and [1,] fails with
                    // "expected a value".
                    break;
                }
                if (m_p[m_i] == (inObject ? '}' : ']')) {
                    ++m_i;
                    m_open.pop_back();
                    continue;
                }
                return fail(inObject ? "expected ',' or '}' after a value" : "expected ',' or ']' after a value");
            }
        }
    }

    // Four hexadecimal digits at `at`, or -1.
    int hex4(qsizetype at) const
    {
        // Checked before the loop so that an escape cut off by the end of the input is not read
        // past it.
        if (m_n - at < 4)
            return -1;
        int code = 0;
        for (qsizetype k = at; k < at + 4; ++k) {
            const char h = m_p[k];
            const int digit = h >= '0' && h <= '9' ? h - '0'
                    : h >= 'a' && h <= 'f'         ? h - 'a' + 10
                    : h >= 'A' && h <= 'F'         ? h - 'A' + 10
                                                   : -1;
            if (digit < 0)
                return -1;
            code = code * 16 + digit;
        }
        return code;
    }

    // The cast matters where char is signed: bytes of 0x80 and above would be negative there and
    // be taken for control characters.
    static bool plain(char c) { return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20; }

    // A string at m_i (its opening quote): its bytes, escapes undone, are
    // m_string and m_stringSize, in the input itself when it has no escape.
    bool string()
    {
        ++m_i;
        // Start of the current run of plain bytes. If the closing quote ends the first run,
        // nothing is copied.
        qsizetype run = m_i;
        while (m_i < m_n && plain(m_p[m_i]))
            ++m_i;
        if (m_i < m_n && m_p[m_i] == '"') {
            m_string = m_p + run;
            m_stringSize = m_i - run;
            ++m_i;
            return true;
        }
        m_scratch.clear();
        for (;;) {
            // Each turn adds the run just scanned, then deals with the byte that stopped it. For
            // a\nb that is a, the line feed from the escape, then b, and the quote ends the loop.
            m_scratch.append(m_p + run, std::size_t(m_i - run));
            if (atLineEnd())
                return fail("a string does not end on its line");
            const char c = m_p[m_i];
            if (c == '"') {
                ++m_i;
                break;
            }
            if (c != '\\') {
                // Raw CR and LF were caught by atLineEnd above, so this reports the others, a tab
                // for instance as U+0009.
                const QString code = QString::number(static_cast<unsigned char>(c), 16).toUpper();
                return fail(QStringLiteral("a control character (U+%1) in a string, not written as an escape")
                                    .arg(code.rightJustified(4, u'0')));
            }
            ++m_i;
            if (atLineEnd())
                return fail("a string does not end on its line");
            const char e = m_p[m_i++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                m_scratch += e;
                break;
            case 'b':
                m_scratch += '\b';
                break;
            case 'f':
                m_scratch += '\f';
                break;
            case 'n':
                m_scratch += '\n';
                break;
            case 'r':
                m_scratch += '\r';
                break;
            case 't':
                m_scratch += '\t';
                break;
            case 'u': {
                const int unit = hex4(m_i);
                if (unit < 0)
                    return fail("\\u not followed by four hexadecimal digits");
                m_i += 4;
                char32_t code = char32_t(unit);
                if (isSurrogate(code)) {
                    // A pair becomes its one character; half a pair is no character.
                    const int low = code <= 0xDBFF && m_n - m_i >= 6 && m_p[m_i] == '\\' && m_p[m_i + 1] == 'u'
                            ? hex4(m_i + 2)
                            : -1;
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        code = 0x10000 + ((code - 0xD800) << 10) + char32_t(low - 0xDC00);
                        m_i += 6;
                    } else {
                        code = 0xFFFD;
                    }
                }
                char utf8[4];
                m_scratch.append(utf8, std::size_t(putUtf8(utf8, code) - utf8));
                break;
            }
            default:
                // Only a printable character is quoted in the message; others get the general
                // wording.
                if (e > 0x20 && e < 0x7F)
                    return fail(QStringLiteral("an unknown escape \\%1 in a string").arg(QLatin1Char(e)));
                return fail("an unknown escape in a string");
            }
            run = m_i;
            while (m_i < m_n && plain(m_p[m_i]))
                ++m_i;
        }
        // Set after the last append, since growing m_scratch may move its bytes.
        m_string = m_scratch.data();
        m_stringSize = qsizetype(m_scratch.size());
        return true;
    }

    const char *const m_p;
    const qsizetype m_n;
    // Next byte to read; never beyond m_n, which the length subtractions rely on.
    qsizetype m_i;
    const char *m_string = nullptr;
    qsizetype m_stringSize = 0;
    std::string m_scratch; // a string's bytes when it has escapes
    std::string m_open; // the arrays and objects open in a value left out
    QString m_error;
    Column m_columns[3];
};

} // namespace

bool startsWithObject(const QByteArray &bytes)
{
    // Looks only at the first byte that is not blank or a line end, so a broken object still
    // answers true and is left for parse to report. Empty input answers false.
    const char *p = bytes.constData();
    const qsizetype n = bytes.size();
    qsizetype i = bomLength(bytes);
    while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n'))
        ++i;
    return i < n && p[i] == '{';
}

ParseResult parse(const QByteArray &bytes)
{
    // The line count only reserves space for rows; it does not limit how many are read.
    return Parser(bytes).run(lineCountHint(bytes));
}

} // namespace gleanwell::jsonl
