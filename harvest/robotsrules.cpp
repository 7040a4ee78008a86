#include "robotsrules.h"

#include <QUrl>

namespace gleanwell {

namespace {

bool isUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The first run of letters, "-" and "_" of a User-agent line, in lower case:
// "Gleanwell/2.0 (+https://...)" names "gleanwell".
QByteArray agentToken(const QByteArray &value)
{
    QByteArray token;
    for (const char c : value) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
        if (!letter)
            break;
        token += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return token;
}

} // namespace

RobotsRules RobotsRules::disallowAll()
{
    RobotsRules rules;
    rules.m_disallowAll = true;
    return rules;
}

std::string RobotsRules::normalized(const QByteArray &path, bool wildcards)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(std::size_t(path.size()));
    for (qsizetype i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path.at(i));
        if (c == '%' && i + 2 < path.size() && hexValue(path.at(i + 1)) >= 0 && hexValue(path.at(i + 2)) >= 0) {
            const auto decoded = static_cast<unsigned char>(hexValue(path.at(i + 1)) * 16 + hexValue(path.at(i + 2)));
            i += 2;
            if (isUnreserved(decoded)) {
                out += char(decoded);
            } else {
                out += '%';
                out += kHex[decoded >> 4];
                out += kHex[decoded & 15];
            }
            continue;
        }
        // A "%" that starts no escape is one itself.
        const bool plain = c > 0x20 && c < 0x7F && c != '%' && c != '"' && c != '<' && c != '>' && c != '\\' && c != '^'
                && c != '`' && c != '{' && c != '|' && c != '}' && (wildcards || (c != '*' && c != '$'));
        if (plain || (wildcards && (c == '*' || c == '$'))) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

RobotsRules RobotsRules::parse(const QByteArray &whole, const QString &productToken)
{
    QByteArray text = whole.left(kMaxBytes);
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3); // a UTF-8 byte-order mark
    const QByteArray wanted = agentToken(productToken.toLatin1());
    std::vector<Rule> ours, everyone;
    bool haveOurs = false;
    // The group being read: which of the two it feeds, and whether its
    // user-agent lines are still coming.
    bool groupIsOurs = false, groupIsEveryone = false, inAgents = false;
    qsizetype start = 0;
    while (start < text.size()) {
        // A line ends at CR, LF or CRLF.
        qsizetype end = start;
        while (end < text.size() && text.at(end) != '\n' && text.at(end) != '\r')
            ++end;
        QByteArray line = text.mid(start, end - start);
        start = end + 1;
        if (end + 1 < text.size() && text.at(end) == '\r' && text.at(end + 1) == '\n')
            ++start;
        if (const qsizetype hash = line.indexOf('#'); hash >= 0)
            line.truncate(hash);
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray key = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (key == "user-agent") {
            if (!inAgents) {
                groupIsOurs = groupIsEveryone = false;
                inAgents = true;
            }
            if (value == "*") {
                groupIsEveryone = true;
            } else if (!wanted.isEmpty() && agentToken(value) == wanted) {
                groupIsOurs = true;
                haveOurs = true;
            }
        } else if (key == "allow" || key == "disallow") {
            inAgents = false;
            if (value.isEmpty())
                continue; // matches nothing
            // A rule is a path: "*.php" is "/*.php".
            const Rule rule{normalized(value.startsWith('/') ? value : '/' + value, true), key == "allow"};
            if (groupIsOurs)
                ours.push_back(rule);
            if (groupIsEveryone)
                everyone.push_back(rule);
        }
        // Other lines (Sitemap, Crawl-delay, ...) neither end nor start a group.
    }
    RobotsRules rules;
    rules.m_rules = haveOurs ? std::move(ours) : std::move(everyone);
    return rules;
}

bool RobotsRules::matches(const std::string &pattern, const std::string &path)
{
    // "*" matches any run and the rule is a prefix unless it ends in "$":
    // each literal piece is looked for leftmost after the one before, which
    // finds a match whenever there is one.
    const bool anchored = !pattern.empty() && pattern.back() == '$';
    const std::size_t patternEnd = anchored ? pattern.size() - 1 : pattern.size();
    std::size_t at = 0; // in path
    std::size_t piece = 0; // in pattern
    bool first = true;
    while (piece <= patternEnd) {
        std::size_t star = pattern.find('*', piece);
        if (star == std::string::npos || star > patternEnd)
            star = patternEnd;
        const std::size_t length = star - piece;
        const bool last = star == patternEnd;
        if (first) {
            if (path.size() < length || path.compare(0, length, pattern, piece, length) != 0)
                return false;
            at = length;
            first = false;
            if (last && anchored)
                return at == path.size();
        } else if (last && anchored) {
            // The last piece sits at the end of the path.
            if (path.size() < at + length)
                return false;
            return path.compare(path.size() - length, length, pattern, piece, length) == 0;
        } else if (length > 0) {
            const std::size_t found = path.find(pattern.data() + piece, at, length);
            if (found == std::string::npos)
                return false;
            at = found + length;
        }
        if (last)
            return true;
        piece = star + 1;
    }
    return true;
}

bool RobotsRules::allows(const QString &pathAndQuery) const
{
    if (m_disallowAll)
        return false;
    const std::string path = normalized(pathAndQuery.isEmpty() ? QByteArray("/") : pathAndQuery.toUtf8(), false);
    std::size_t bestLength = 0;
    bool found = false, allowed = true;
    for (const Rule &rule : m_rules) {
        if (!matches(rule.pattern, path))
            continue;
        const std::size_t length = rule.pattern.size();
        if (!found || length > bestLength) {
            allowed = rule.allow;
            bestLength = length;
            found = true;
        } else if (length == bestLength && rule.allow) {
            allowed = true; // a tie goes to Allow
        }
    }
    return allowed;
}

} // namespace gleanwell
