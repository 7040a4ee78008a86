#pragma once

#include "run/resultlistmodel.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace gleanwell::jsonl {

// Rows as JSON Lines: one {"address":...,"url":...,"status":...} object a
// line, keys in that order, UTF-8, LF line ends, no header. Every value is
// a string; a column that holds nothing is "", as in the CSV.
QByteArray write(const QVector<ResultRow> &rows);

// Whether the bytes are JSON Lines: the first character after a byte-order
// mark, spaces, tabs and empty lines is "{".
bool startsWithObject(const QByteArray &bytes);

struct ParseResult
{
    QVector<ResultRow> rows; // on an error, the rows of the lines before it
    qsizetype errorLine = 0; // the first line that is not a row, from 1; 0 when there is none
    QString error; // what is wrong with that line

    bool ok() const { return errorLine == 0; }
};

// Each line that is not empty or blank is one JSON object. "address", "url"
// and "status" are read when they are strings; one that is null or absent
// is empty, and an empty url or status counts as never written, as in the
// CSV. Other keys may hold any JSON value and are left out. A line ends at
// CR, LF or CR LF. Invalid UTF-8 in a string becomes U+FFFD, as does a
// \u escape of half a surrogate pair. The first line that is not such an
// object ends the reading with its number and what is wrong with it.
ParseResult parse(const QByteArray &bytes);

} // namespace gleanwell::jsonl
