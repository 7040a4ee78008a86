/*
 * Unpacks a compound file in layers, each checked before the next relies on it. The header leads
 * to the FAT, the FAT's chains give the directory and then the Workbook stream, and the stream is
 * cut into records from which the shared strings and text cells are read. The first broken rule
 * ends the reading through fail(), so cells are handed out only with ok set.
 */
#include "xlsreader.h"

#include <QVector>

namespace {

// Reads a little-endian number: bytes 09 08 give 0x0809. The caller makes sure that both bytes
// exist. The casts to uchar keep a byte of 0x80 or more from being sign-extended into the upper
// half.
quint16 u16(const QByteArray &b, qsizetype at)
{
    return quint16(uchar(b[at]) | uchar(b[at + 1]) << 8);
}

quint32 u32(const QByteArray &b, qsizetype at)
{
    return quint32(u16(b, at)) | quint32(u16(b, at + 2)) << 16;
}

XlsContent fail(const QString &why)
{
    XlsContent c;
    c.error = why;
    return c;
}

struct Record
{
    quint16 id;
    QByteArray data;
    qsizetype offset;
};

} // namespace

XlsContent readXls(const QByteArray &file)
{
    constexpr quint32 END = 0xFFFFFFFE, FREE = 0xFFFFFFFF, FATSECT = 0xFFFFFFFD, DIFSECT = 0xFFFFFFFC;
    if (file.size() < 512 || !file.startsWith(QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)))
        return fail("not a compound file");
    if (u16(file, 0x1E) != 9 || u16(file, 0x1A) != 3)
        return fail("not a version 3 file with 512-byte sectors");
    if ((file.size() - 512) % 512 != 0)
        return fail("file is not a whole number of sectors");
    const quint32 sectors = quint32((file.size() - 512) / 512);
    // The header takes the first 512 bytes and is not counted, so sector 0 starts at 512 and
    // sector 2 at 1536.
    auto sector = [&](quint32 s) { return 512 + qsizetype(s) * 512; };

    // FAT sector numbers: 109 in the header, the rest in the DIFAT chain.
    const quint32 fatCount = u32(file, 0x2C);
    QVector<quint32> fatSectors;
    for (int i = 0; i < 109 && quint32(fatSectors.size()) < fatCount; ++i)
        fatSectors << u32(file, 0x4C + i * 4);
    quint32 difat = u32(file, 0x44);
    // The header says how many DIFAT sectors there are. Each holds 127 FAT sector numbers and, in
    // its last four bytes, the number of the next DIFAT sector, which is checked before it is
    // read.
    for (quint32 d = 0; d < u32(file, 0x48); ++d) {
        if (difat >= sectors)
            return fail("DIFAT chain leaves the file");
        for (int k = 0; k < 127 && quint32(fatSectors.size()) < fatCount; ++k)
            fatSectors << u32(file, sector(difat) + k * 4);
        difat = u32(file, sector(difat) + 127 * 4);
    }
    if (quint32(fatSectors.size()) != fatCount)
        return fail("fewer FAT sectors than the header says");
    QVector<quint32> fat;
    for (quint32 fs : fatSectors) {
        if (fs >= sectors)
            return fail("FAT sector outside the file");
        for (int k = 0; k < 128; ++k)
            fat << u32(file, sector(fs) + k * 4);
    }
    // The FAT describes its own sectors too. value() gives 0 for a number beyond the table, so a
    // FAT too short to cover itself fails here as well.
    for (quint32 fs : fatSectors)
        if (fat.value(fs) != FATSECT)
            return fail("a FAT sector is not marked as one");
    // Appends the sectors of a chain to out, following the FAT from start to END. The guard stops
    // a chain that runs in a circle, as no chain can be longer than the file has sectors. The
    // limit stops one much longer than its stream: for 5000 bytes ten sectors (5120) pass, and an
    // eleventh (5632) is over 5512.
    auto chain = [&](quint32 start, qsizetype limit, QByteArray &out) {
        quint32 s = start;
        qsizetype guard = 0;
        while (s != END) {
            if (s >= sectors || s >= quint32(fat.size()) || ++guard > sectors)
                return false;
            out += file.mid(sector(s), 512);
            if (out.size() > limit + 512)
                return false;
            s = fat[s];
            if (s == FREE || s == FATSECT || s == DIFSECT)
                return false;
        }
        return true;
    };

    QByteArray dir;
    if (!chain(u32(file, 0x30), 1 << 20, dir))
        return fail("broken directory chain");
    quint32 start = END;
    quint64 size = 0;
    for (qsizetype e = 0; e + 128 <= dir.size(); e += 128) {
        // The length is in bytes and counts the closing zero character: "Workbook" has 18, and 18
        // / 2 - 1 leaves its 8 characters. Entries with a length outside 2 to 64 are passed over.
        const quint16 nameBytes = u16(dir, e + 64);
        if (nameBytes < 2 || nameBytes > 64)
            continue;
        const QString name
                = QString::fromUtf16(reinterpret_cast<const char16_t *>(dir.constData() + e), nameBytes / 2 - 1);
        if (name == "Workbook" && uchar(dir[e + 66]) == 2) {
            start = u32(dir, e + 116);
            size = u32(dir, e + 120);
        }
    }
    if (start == END)
        return fail("no Workbook stream");
    if (size < 4096)
        return fail("Workbook stream under 4096 bytes would live in the mini stream");
    QByteArray stream;
    if (!chain(start, qsizetype(size), stream) || quint64(stream.size()) < size)
        return fail("broken Workbook chain");
    // The chain ends on a sector boundary; what follows the stream's size is filler and must not
    // be read as records.
    stream.truncate(qsizetype(size));

    QVector<Record> records;
    for (qsizetype at = 0; at + 4 <= stream.size();) {
        const quint16 id = u16(stream, at), len = u16(stream, at + 2);
        if (id == 0 && len == 0)
            break; // padding
        if (len > 8224)
            return fail("record longer than 8224 bytes");
        // Checked before mid(), which would quietly return fewer bytes.
        if (at + 4 + len > stream.size())
            return fail("record runs past the stream");
        records.append({id, stream.mid(at + 4, len), at});
        at += 4 + len;
    }
    if (records.isEmpty() || records.first().id != 0x0809)
        return fail("stream does not start with BOF");

    QVector<QString> sst;
    quint32 sstTotal = 0;
    qsizetype sheetOffset = -1;
    XlsContent result;
    quint32 labelCount = 0;
    for (qsizetype r = 0; r < records.size(); ++r) {
        const Record &rec = records[r];
        if (rec.id == 0x0085) {
            sheetOffset = qsizetype(u32(rec.data, 0));
        } else if (rec.id == 0x00FC) {
            // A string table too long for one record goes on in the records right after it. Moving
            // r along keeps the outer loop from visiting them again, while rec still refers to the
            // first.
            QVector<QByteArray> parts{rec.data};
            while (r + 1 < records.size() && records[r + 1].id == 0x003C)
                parts << records[++r].data;
            sstTotal = u32(rec.data, 0);
            const quint32 unique = u32(rec.data, 4);
            int part = 0;
            qsizetype at = 8;
            for (quint32 i = 0; i < unique; ++i) {
                // A string may begin exactly at the start of a continuation. There is no width
                // byte to skip in that case, since the string's own header states the width.
                if (at == parts[part].size()) {
                    ++part;
                    at = 0;
                }
                if (part >= parts.size() || at + 3 > parts[part].size())
                    return fail("a string header is split or missing");
                const quint16 count = u16(parts[part], at);
                bool wide = uchar(parts[part][at + 2]) & 1;
                at += 3;
                QString text;
                while (text.size() < count) {
                    if (at >= parts[part].size()) {
                        if (++part >= parts.size())
                            return fail("string table ends inside a string");
                        at = 0;
                        // A string of 10 characters can thus have 6 stored as single bytes in one
                        // part and 4 as two-byte units in the next.
                        wide = uchar(parts[part][at++]) & 1; // each continuation restates the width
                    }
                    if (wide) {
                        if (at + 2 > parts[part].size())
                            return fail("a wide character is split");
                        text += QChar(u16(parts[part], at));
                        at += 2;
                    } else {
                        text += QChar(uchar(parts[part][at++]));
                    }
                }
                sst << text;
            }
            // After the last string the position must be the very end of the last part, so
            // leftover bytes or a surplus continuation are errors.
            if (part != parts.size() - 1 || at != parts[part].size())
                return fail("string table holds more than its strings");
        } else if (rec.id == 0x00FD) {
            // The index is checked against the strings read so far, so the string table has to
            // come before the cells.
            const quint32 index = u32(rec.data, 6);
            if (index >= quint32(sst.size()))
                return fail("cell refers to a string that does not exist");
            result.cells[{u16(rec.data, 0), u16(rec.data, 2)}] = sst[index];
            // Counts records, not map entries: two records for the same cell count twice, though
            // the later text replaces the earlier.
            ++labelCount;
            if (u16(rec.data, 4) < 15)
                return fail("cell refers to a style XF");
        }
    }
    if (sheetOffset < 0 || sheetOffset >= stream.size() || u16(stream, sheetOffset) != 0x0809)
        return fail("sheet offset does not point at a BOF");
    // The table states how often its strings are used in total, apart from how many different ones
    // it holds. Three cells that share one string need a total of 3.
    if (labelCount != sstTotal)
        return fail("string table's total disagrees with the cells");
    result.ok = true;
    return result;
}
