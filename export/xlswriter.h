#pragma once

#include "saveresult.h"
#include "workbook.h"

#include <QByteArray>

namespace gleanwell {

// Writes an Excel 97-2003 workbook: BIFF8 records in an OLE2 compound file.
namespace XlsWriter {

constexpr quint32 kMaxRows = 65536;

// The "Workbook" stream: workbook globals, then one worksheet. Texts over
// the cell limit are cut; cutCells, when given, receives how many.
QByteArray workbookStream(const Workbook &book, int *cutCells = nullptr);
// The stream wrapped in a compound file (version 3, 512-byte sectors).
QByteArray compoundFile(const QByteArray &stream);
// Written whole or not at all: an existing file survives a failure.
SaveResult save(const Workbook &book, const QString &path);

} // namespace XlsWriter
} // namespace gleanwell
