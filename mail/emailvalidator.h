#pragma once

#include <QString>
#include <QStringView>

namespace gleanwell {

// The address rule behind "Valid" and "InValid", by today's rules for
// addresses that mail can reach, counted in octets as they are sent. Spaces
// at either end of the address are ignored. It must have exactly one "@";
// the local part is a dot-atom of 1 to 64 octets of UTF-8: runs of letters,
// digits and ! # $ % & ' * + / = ? ^ _ ` { | } ~ -, or of any letter, mark,
// digit or symbol beyond ASCII, joined by single dots. The domain is a dotted
// quad (digits only, the first number at most 239, the others at most 255)
// or two or more labels of letters, digits, combining marks and inner
// hyphens that IDNA2008 allows once capitals and full-width forms are mapped
// (an xn-- label must decode to such a label; "--" third and fourth only in
// an xn-- label; no combining mark first; the bidi rule of a right-to-left
// name for every label); each label at most 63 octets and the domain at most
// 253 in xn-- form; its last label a top-level domain of the public suffix
// list installed on the system. The whole address is at most 254 octets
// (the local part in UTF-8, the domain in xn-- form). The domains reserved
// for examples (example.com, example.net, example.org and the names under
// them) are never valid. Quoted local parts are not taken.
// A character of a LOCAL run: one of ! # $ % & ' * + / = ? ^ _ ` { | } ~ -,
// a letter or digit of any script, or a mark or symbol beyond ASCII (the
// local parts RFC 6531 allows). Tidying uses it too.
bool isLocalPartCharacter(char32_t c);
// The code point that starts at i, and how many UTF-16 units it takes. Half
// of a surrogate pair stands for itself: it is neither a letter nor a digit.
char32_t codePointAt(QStringView s, qsizetype i, qsizetype &units);

namespace EmailValidator {

bool isValidAddress(QStringView address);
bool isValidLocalPart(QStringView local);
// The domain part as it is: no spaces are removed.
bool isValidDomain(QStringView domain);
bool isDottedQuad(QStringView domain);
// A valid domain as DNS is asked for it: lower case, each label in its xn--
// form; empty for a domain the rule does not allow.
QString domainAsSent(QStringView domain);
// One label, in any letter case, in Unicode or in its xn-- form.
bool isTopLevelDomain(QStringView label);
bool isReservedForExamples(QStringView domain);

} // namespace EmailValidator
} // namespace gleanwell
