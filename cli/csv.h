#pragma once

#include "engine/resultlistmodel.h"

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
    QVector<ResultRow> rows;
};

bool startsWithHeader(const QByteArray &bytes);
// Input that starts with exactly the header line is read as CSV rows; any
// other input is one address per line.
ParseResult parse(const QByteArray &bytes);

} // namespace gleanwell::csv
