#pragma once

#include "run/resultlistmodel.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace gleanwell::csv {

// The header line of the command line's row format.
inline constexpr const char *kHeader = "address,url,status";

// Rows as CSV (RFC 4180 quoting, UTF-8, LF line ends), header first unless
// the rows go on from others already written.
QByteArray write(const QVector<ResultRow> &rows, bool withHeader = true);

struct ParseResult
{
    bool isCsv = false; // the text started with the header line
    QVector<ResultRow> rows; // on an error, the rows before it
    qsizetype errorLine = 0; // where the field that cannot be read begins, from 1; 0 when there is none
    QString error; // what is wrong there

    bool ok() const { return errorLine == 0; }
};

bool startsWithHeader(const QByteArray &bytes);
// Input that starts with exactly the header line is read as CSV rows; any
// other input is one address per line. Each row (each line of plain text)
// is decoded on its own: UTF-8 when its bytes are valid UTF-8, else
// Latin-1. A quote that opens a field and is never closed ends the reading
// with the line where that field began.
ParseResult parse(const QByteArray &bytes);

} // namespace gleanwell::csv
