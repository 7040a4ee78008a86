#pragma once

#include "saveresult.h"
#include "workbook.h"

namespace gleanwell {

// Writes an Office Open XML workbook (.xlsx) through libxlsxwriter.
namespace XlsxFile {

constexpr quint32 kMaxRows = 1048576;

// Written whole or not at all: an existing file survives a failure.
SaveResult save(const Workbook &book, const QString &path);

} // namespace XlsxFile
} // namespace gleanwell
