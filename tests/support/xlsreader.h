#pragma once

#include <QByteArray>
#include <QMap>
#include <QPair>
#include <QString>

// A small, strict reader of the .xls files this program writes: the compound
// file's sectors and chains, the workbook's records, the shared strings and
// the text cells. For checking the writer, not for reading the world's files.
struct XlsContent
{
    bool ok = false;
    QString error;
    QMap<QPair<quint32, quint16>, QString> cells; // (row, column) -> text
};

XlsContent readXls(const QByteArray &file);
