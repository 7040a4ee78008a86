#pragma once

#include "run/resultlistmodel.h"

#include <QStringList>
#include <QStringView>
#include <QVector>

namespace gleanwell {

// Turns harvested words into the addresses they hold. The scanner keeps a
// word exactly as the page had it ("<a@b.org>", "a@b.org&#62", "regex@1.4.3");
// tidying keeps only the address-shaped parts of it.
//
// A part is LOCAL@DOMAIN. LOCAL is one or more runs of letters, digits,
// marks or symbols (any script) and ! # $ % & ' * + / = ? ^ _ ` { | } ~ -,
// joined by single dots; it does not start with a mark, nor with a symbol
// beyond ASCII unless it is all symbols (an icon set before an address is
// no part of it; "☺@b.org" is an address). DOMAIN is one or
// more labels (letters or digits, any script, with combining marks after a
// letter or digit and hyphens inside but not at either end), each followed
// by a dot, then a top-level label of two or more letters (and their marks).
// A part is as long as it can be on both sides: it is not preceded by a
// local-part character and not followed by a letter, digit or hyphen. Parts
// never overlap; a word yields them left to right. Nothing is decoded:
// "&#64;" or "at" stays as it is, and so hides an address.
//
// Linear in the word's length, whatever the word.
QStringList addressParts(QStringView word);

// Appends what the row becomes: one row per part, with the row's URL and
// status; nothing for a row without a part; a failed-page row as it is.
// Returns the number of parts appended.
qsizetype appendTidiedRows(const ResultRow &row, QVector<ResultRow> &out);

// Every row tidied, in order.
QVector<ResultRow> tidyRows(const QVector<ResultRow> &rows);

} // namespace gleanwell
