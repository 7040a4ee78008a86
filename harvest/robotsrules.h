#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

namespace gleanwell {

// What a site's robots.txt allows one crawler: the rules of the groups that
// name its product token (merged), or else those of the "*" groups. A path
// is allowed unless the longest rule that matches it is a Disallow; on a tie
// of lengths Allow wins. "*" in a rule matches any run of characters, and a
// "$" at its end anchors it to the end of the path.
class RobotsRules
{
public:
    // At most this much of a robots.txt is read; the rest is ignored.
    static constexpr qsizetype kMaxBytes = 500 * 1024;

    // Everything allowed: no robots.txt, or one that could not be had for a
    // client error (4xx).
    RobotsRules() = default;
    // Nothing allowed: the site did not answer, answered with a server
    // error, or took too long.
    static RobotsRules disallowAll();
    // The rules of this robots.txt for the product token (matched without
    // regard to letter case). Its lines end at CR, LF or CRLF; a UTF-8
    // byte-order mark in front is skipped.
    static RobotsRules parse(const QByteArray &text, const QString &productToken);

    // path: the URL's path and query as sent ("/a/b?c=d"), percent-encoded
    // or not.
    bool allows(const QString &pathAndQuery) const;
    // Made by disallowAll(): the robots.txt could not be had.
    bool unread() const { return m_disallowAll; }

    // A path or rule with every octet that is not ASCII, and every reserved
    // one, percent-encoded (in upper case), and percent-encoded unreserved
    // characters decoded, so that two spellings of one path compare equal.
    // With wildcards, "*" and "$" are kept as they are.
    static std::string normalized(const QByteArray &path, bool wildcards);

private:
    struct Rule
    {
        std::string pattern; // normalized
        bool allow = false;
    };
    static bool matches(const std::string &pattern, const std::string &path);

    std::vector<Rule> m_rules;
    bool m_disallowAll = false;
};

} // namespace gleanwell
