#include "addresstidy.h"

#include "mail/emailvalidator.h"

#include <QChar>

namespace gleanwell {

namespace {

// The code point that ends just before i.
char32_t codePointBefore(QStringView s, qsizetype i, qsizetype &units)
{
    const char16_t c = s[i - 1].unicode();
    if (QChar::isLowSurrogate(c) && i >= 2 && QChar::isHighSurrogate(s[i - 2].unicode())) {
        units = 2;
        return QChar::surrogateToUcs4(s[i - 2].unicode(), c);
    }
    units = 1;
    return c;
}

} // namespace

namespace {

// Where the longest local part that ends at `at` starts; `at` when there is
// none. The scan stops at the first character that is neither a local-part
// character nor a joining dot, so it never passes another "@".
qsizetype localStart(QStringView s, qsizetype at)
{
    qsizetype start = at;
    qsizetype runEnd = at;
    for (;;) {
        qsizetype p = runEnd;
        qsizetype units = 0;
        while (p > 0 && isLocalPartCharacter(codePointBefore(s, p, units)))
            p -= units;
        if (p == runEnd) // an empty run: a dot at the start or two dots
            break;
        start = p;
        if (p == 0 || s[p - 1] != u'.')
            break;
        runEnd = p - 1;
    }
    // A mark belongs to the character before it, outside the part; a symbol
    // beyond ASCII in front ("✉info@...", "►info@...") marks the address,
    // it is not part of it. Inside the part both stay, and a part of
    // symbols only ("☺@...") is one.
    const auto skipped = [&](bool symbols) {
        qsizetype p = start;
        while (p < at) {
            qsizetype units = 0;
            const char32_t c = codePointAt(s, p, units);
            if (c == u'.' || QChar::isMark(c) || (symbols && c >= 0x80 && !QChar::isLetterOrNumber(c)))
                p += units;
            else
                break;
        }
        return p;
    };
    const qsizetype afterSymbols = skipped(true);
    return afterSymbols < at ? afterSymbols : skipped(false);
}

// The end of the longest domain that starts at `from`, or -1. Reads letters,
// digits, hyphens and dots only, so it stops at the next "@" at the latest.
qsizetype domainEnd(QStringView s, qsizetype from)
{
    const qsizetype n = s.size();
    qsizetype best = -1;
    bool labelSeen = false; // a label followed by its dot
    qsizetype p = from;
    while (p < n) {
        // One run of letters, digits and hyphens: a label, or the top-level label.
        qsizetype q = p;
        qsizetype letters = 0;
        bool lettersOnly = true;
        while (q < n) {
            qsizetype units = 0;
            const char32_t c = codePointAt(s, q, units);
            if (QChar::isLetter(c))
                ++letters;
            else if (c == u'-' || QChar::isNumber(c))
                lettersOnly = false;
            else if (!QChar::isMark(c) || q == p) // a mark goes with the letter before it
                break;
            q += units;
        }
        if (q == p)
            break;
        // The run ends at a character that is no letter, digit or hyphen.
        if (labelSeen && lettersOnly && letters >= 2)
            best = q;
        if (q == n || s[q] != u'.' || s[p] == u'-' || s[q - 1] == u'-')
            break;
        labelSeen = true;
        p = q + 1;
    }
    return best;
}

// Calls onPart(start, length) for each part of the word, left to right.
//
// Each character is read a bounded number of times: by the search for the
// next "@", by the local-part scan of the "@" after it and by the domain scan
// of the "@" before it (both stop at an "@"), and at most once more when a
// local part has to be cut back behind the part before.
template<typename OnPart> void forEachPart(QStringView word, OnPart &&onPart)
{
    qsizetype previousEnd = 0;
    qsizetype at = word.indexOf(u'@');
    while (at >= 0) {
        qsizetype searchFrom = at + 1;
        qsizetype start = localStart(word, at);
        if (start < previousEnd) {
            // The local part reaches back into the part before, whose last
            // character is a letter: only what follows a joining dot after
            // it can start a part of its own.
            const qsizetype dot = word.sliced(previousEnd, at - previousEnd).indexOf(u'.');
            start = dot < 0 ? at : previousEnd + dot + 1;
        }
        if (start < at) {
            const qsizetype end = domainEnd(word, at + 1);
            if (end >= 0) {
                onPart(start, end - start);
                previousEnd = end;
                searchFrom = end;
            }
        }
        at = word.indexOf(u'@', searchFrom);
    }
}

} // namespace

QStringList addressParts(QStringView word)
{
    QStringList parts;
    forEachPart(word, [&](qsizetype start, qsizetype length) { parts.append(word.sliced(start, length).toString()); });
    return parts;
}

qsizetype appendTidiedRows(const ResultRow &row, QVector<ResultRow> &out)
{
    if (row.isFailedPage()) {
        out.append(row);
        return 0;
    }
    qsizetype parts = 0;
    forEachPart(row.address, [&](qsizetype start, qsizetype length) {
        ++parts;
        ResultRow part = row;
        // A word that is an address already keeps sharing its text.
        if (length != row.address.size())
            part.address = row.address.sliced(start, length);
        out.append(std::move(part));
    });
    return parts;
}

QVector<ResultRow> tidyRows(const QVector<ResultRow> &rows)
{
    QVector<ResultRow> out;
    out.reserve(rows.size());
    for (const ResultRow &row : rows)
        appendTidiedRows(row, out);
    return out;
}

} // namespace gleanwell
