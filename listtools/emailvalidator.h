#pragma once

#include <QString>
#include <QStringView>

namespace gleanwell {

// The address rule behind "Valid" and "InValid": exactly one "@", and a
// domain part that is a dotted quad within bounds or has a dot and ends in
// a label found as a piece of the top-level-domain table text.
namespace EmailValidator {

// 257 entries, searched as one text: any piece of it counts as found.
extern const char *const TopLevelDomains;

bool isValidAddress(QStringView address);
bool isValidDomain(QStringView domain);
// d is already trimmed and in upper case.
bool isValidIpAddress(QStringView d);

} // namespace EmailValidator
} // namespace gleanwell
