#pragma once

#include <QString>
#include <QStringView>

namespace gleanwell {

// The address rule behind "Valid" and "InValid", by today's rules for
// addresses that mail can reach. Spaces at either end of the address are
// ignored. It must have exactly one "@"; the local part is a dot-atom of 1 to
// 64 bytes of UTF-8 (runs of letters, digits and ! # $ % & ' * + / = ? ^ _ `
// { | } ~ -, joined by single dots); the domain is a dotted quad (digits only,
// the first number at most 239, the others at most 255) or two or more labels
// of letters, digits, combining marks and inner hyphens (1 to 63 characters
// each, 253 in all) whose last label is a top-level domain of the public
// suffix list installed on the system. The domains reserved for examples
// (example.com, example.net, example.org and the names under them) are
// never valid.
namespace EmailValidator {

bool isValidAddress(QStringView address);
bool isValidLocalPart(QStringView local);
// The domain part as it is: no spaces are removed.
bool isValidDomain(QStringView domain);
bool isDottedQuad(QStringView domain);
// One label, in any letter case, in Unicode or in its xn-- form.
bool isTopLevelDomain(QStringView label);
bool isReservedForExamples(QStringView domain);

} // namespace EmailValidator
} // namespace gleanwell
