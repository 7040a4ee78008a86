/*
 * Builds an .xls file in memory and saves it with a single write. workbookStream() turns the
 * workbook into BIFF8 records: first the globals with fonts, cell formats and shared strings, then
 * the sheet, whose cells refer to strings and formats by index. compoundFile() wraps that stream
 * in a container of 512-byte sectors. save() checks the row count, runs the two in turn and hands
 * the bytes to saveWhole(). Record order and numbering tie the parts together, so a format added
 * or moved in the globals shifts the indexes the cells use.
 */
#include "xlswriter.h"

#include <QHash>

#include <cmath>
#include <cstring>

namespace gleanwell {
namespace XlsWriter {

namespace {

// The most data one BIFF8 record may carry. record() does not check it; SstWriter splits the
// string table by it.
constexpr int kMaxRecordData = 8224;

// Record ids.
enum : quint16 {
    BOF = 0x0809,
    // The underscore avoids the EOF macro of the C library.
    EOF_ = 0x000A,
    INTERFACEHDR = 0x00E1,
    MMS = 0x00C1,
    INTERFACEEND = 0x00E2,
    WRITEACCESS = 0x005C,
    CODEPAGE = 0x0042,
    DSF = 0x0161,
    TABID = 0x013D,
    FNGROUPCOUNT = 0x009C,
    WINDOWPROTECT = 0x0019,
    PROTECT = 0x0012,
    PASSWORD = 0x0013,
    PROT4REV = 0x01AF,
    PROT4REVPASS = 0x01BC,
    WINDOW1 = 0x003D,
    BACKUP = 0x0040,
    HIDEOBJ = 0x008D,
    DATEMODE = 0x0022,
    PRECISION = 0x000E,
    REFRESHALL = 0x01B7,
    BOOKBOOL = 0x00DA,
    FONT = 0x0031,
    XF = 0x00E0,
    STYLE = 0x0293,
    USESELFS = 0x0160,
    BOUNDSHEET = 0x0085,
    SST = 0x00FC,
    CONTINUE = 0x003C,
    EXTSST = 0x00FF,
    CALCMODE = 0x000D,
    CALCCOUNT = 0x000C,
    REFMODE = 0x000F,
    ITERATION = 0x0011,
    DELTA = 0x0010,
    SAVERECALC = 0x005F,
    PRINTHEADERS = 0x002A,
    PRINTGRIDLINES = 0x002B,
    GRIDSET = 0x0082,
    GUTS = 0x0080,
    DEFAULTROWHEIGHT = 0x0225,
    WSBOOL = 0x0081,
    DEFCOLWIDTH = 0x0055,
    COLINFO = 0x007D,
    DIMENSIONS = 0x0200,
    ROW = 0x0208,
    LABELSST = 0x00FD,
    WINDOW2 = 0x023E,
    PANE = 0x0041,
    SUPBOOK = 0x01AE,
    EXTERNSHEET = 0x0017,
    NAME = 0x0018,
    AUTOFILTERINFO = 0x009D,
};

// Collects bytes with the low byte first, whatever the machine's own order: u32(0x12345678)
// appends 78 56 34 12.
class Bytes
{
public:
    QByteArray data;
    void u8(quint8 v) { data.append(char(v)); }
    void u16(quint16 v)
    {
        u8(quint8(v & 0xFF));
        u8(quint8(v >> 8));
    }
    void u32(quint32 v)
    {
        u16(quint16(v & 0xFFFF));
        u16(quint16(v >> 16));
    }
    void f64(double v)
    {
        char b[8];
        // This copies the machine's byte order, which matches the file's on little-endian
        // machines.
        std::memcpy(b, &v, 8);
        data.append(b, 8);
    }
    void raw(const QByteArray &b) { data.append(b); }
    qsizetype size() const { return data.size(); }
};

class RecordStream
{
public:
    Bytes out;
    // A record is its id, the length of its body and the body. INTERFACEHDR with the word 0x04B0
    // comes out as E1 00 02 00 B0 04.
    void record(quint16 id, const Bytes &body)
    {
        out.u16(id);
        out.u16(quint16(body.size()));
        out.raw(body.data);
    }
    void record(quint16 id, std::initializer_list<quint16> words)
    {
        Bytes b;
        for (quint16 w : words)
            b.u16(w);
        record(id, b);
    }
    // Where the next record will start, counted from the start of the stream; offsets stored in
    // the file build on it.
    qsizetype pos() const { return out.size(); }
};

// Decides between one and two bytes per character. One character above 0xFF makes the whole string
// wide.
bool fitsLatin1(QStringView s)
{
    for (QChar c : s)
        if (c.unicode() > 0xFF)
            return false;
    return true;
}

// The text a cell holds: cut to the format's limit between characters.
QString cellText(const QString &text, int &cutCells)
{
    const qsizetype fit = cellFitLength(text);
    if (fit == text.size())
        return text;
    // Counted per cell, before equal texts are merged: two cells with the same overlong text count
    // as two.
    ++cutCells;
    return text.left(fit);
}

// A short string (8-bit count) as in FONT and BOUNDSHEET.
void shortString(Bytes &b, const QString &s)
{
    const bool latin1 = fitsLatin1(s);
    // The count is in UTF-16 units, not bytes, and has 8 bits, so a name must stay within 255
    // units.
    b.u8(quint8(s.size()));
    b.u8(latin1 ? 0 : 1);
    for (QChar c : s) {
        if (latin1)
            b.u8(quint8(c.unicode()));
        else
            b.u16(c.unicode());
    }
}

quint16 paletteIndex(int colorIndex)
{
    // Colour index n is palette entry n - 1, stored as n + 7.
    if (colorIndex >= 1 && colorIndex <= 56)
        return quint16(colorIndex + 7);
    // Zero and numbers outside 1..56 end up as the automatic colour.
    return 0x7FFF;
}

void fontRecord(RecordStream &rs, const FontSpec &f)
{
    Bytes b;
    // Heights are stored in twentieths of a point: 10 points become 200.
    b.u16(quint16(std::lround(f.size * 20)));
    b.u16(f.bold ? 0x0001 : 0);
    b.u16(paletteIndex(f.colorIndex));
    b.u16(f.bold ? 700 : 400);
    b.u16(0); // no superscript or subscript
    b.u8(0); // no underline
    b.u8(0); // family
    b.u8(0); // character set
    b.u8(0); // reserved
    shortString(b, f.name);
    rs.record(FONT, b);
}

void xfRecord(RecordStream &rs, quint16 font, bool style, quint8 usedAttributes)
{
    Bytes b;
    b.u16(font);
    b.u16(0); // General
    b.u16(style ? 0xFFF5 : 0x0001); // locked; style XFs have parent 0xFFF
    b.u8(0x20); // bottom aligned
    b.u8(0);
    b.u8(0);
    b.u8(usedAttributes);
    b.u32(0);
    b.u32(0);
    b.u16(0x20C0); // pattern colours 0x40, 0x41
    rs.record(XF, b);
}

// The shared string table, cut into CONTINUE records where it grows past
// the record size; a string's header never splits from its first character.
struct SstWriter
{
    explicit SstWriter(RecordStream &stream) : rs(stream) { }
    RecordStream &rs;
    Bytes current;
    quint16 currentId = SST;
    // For the first string of each bucket: its offset in the whole stream, and its offset within
    // its record, header included.
    QVector<QPair<quint32, quint16>> bucketStarts; // for EXTSST
    quint32 stringsPerBucket = 8;
    quint32 index = 0;

    void flush()
    {
        // The first flush writes the SST record; those after it write CONTINUE, as currentId
        // changes below.
        rs.record(currentId, current);
        current.data.clear();
        currentId = CONTINUE;
    }
    qsizetype room() const { return kMaxRecordData - current.size(); }

    void add(const QString &text)
    {
        const bool latin1 = fitsLatin1(text);
        const int width = latin1 ? 1 : 2;
        // A character outside the basic plane is a surrogate pair: its two
        // halves always go into the same record.
        auto unitsAt = [&text, latin1](qsizetype i) {
            return !latin1 && i + 1 < text.size() && text.at(i).isHighSurrogate() && text.at(i + 1).isLowSurrogate()
                    ? 2
                    : 1;
        };
        const qsizetype firstCharacter = text.isEmpty() ? 0 : width * unitsAt(0);
        // The header takes 3 bytes, two for the length and one for the flags. A wide first
        // character then needs 5 bytes of room and a surrogate pair 7; with less, the string
        // starts in a new record.
        if (room() < 3 + firstCharacter)
            flush();
        if (index % stringsPerBucket == 0) {
            const qsizetype recordStart = rs.pos();
            // The record being filled is not in the stream yet, so pos() is where its header will
            // go, and 4 skips that header. The first string follows the two 4-byte counts and gets
            // offset 12. This must come after the flush above, which changes both numbers.
            bucketStarts.append({quint32(recordStart + 4 + current.size()), quint16(4 + current.size())});
        }
        ++index;
        // The length of the whole string, even if it continues in later records. cellText() has
        // cut it to 32767 units, so it fits.
        current.u16(quint16(text.size()));
        current.u8(latin1 ? 0 : 1);
        qsizetype i = 0;
        for (;;) {
            while (i < text.size()) {
                const int units = unitsAt(i);
                // Stops before a character that does not fit, with i still on it, so the next
                // record picks up there. An odd byte left over stays unused.
                if (room() < units * width)
                    break;
                for (const qsizetype end = i + units; i < end; ++i) {
                    if (latin1)
                        current.u8(quint8(text.at(i).unicode()));
                    else
                        current.u16(text.at(i).unicode());
                }
            }
            if (i == text.size())
                break;
            flush();
            current.u8(latin1 ? 0 : 1); // a continued string starts with its flags again
        }
    }
};

} // namespace

QByteArray workbookStream(const Workbook &book, int *cutCells)
{
    int cut = 0;
    // The sheet part below depends on this order: it finds rows and blocks by walking the cells
    // once.
    const QVector<SheetCell> cells = book.orderedCells();

    // Shared strings, each once.
    QHash<QString, quint32> stringIndex;
    QVector<QString> strings;
    QVector<quint32> cellString;
    cellString.reserve(cells.size());
    for (const SheetCell &c : cells) {
        const QString text = cellText(book.qtext(c), cut);
        // Texts are numbered as they first appear: "a", "b", "a" give two strings and the cell
        // indexes 0, 1, 0.
        auto it = stringIndex.find(text);
        if (it == stringIndex.end()) {
            it = stringIndex.insert(text, quint32(strings.size()));
            strings.append(text);
        }
        cellString.append(it.value());
    }

    RecordStream g;
    g.record(BOF, {0x0600, 0x0005, 0x0DBB, 0x07CC, 0, 0, 0x0006, 0});
    g.record(INTERFACEHDR, {0x04B0});
    g.record(MMS, {0});
    g.record(INTERFACEEND, Bytes());
    {
        Bytes b;
        const QByteArray user("Gleanwell");
        b.u16(quint16(user.size()));
        b.u8(0);
        b.raw(user);
        // The field has a fixed length of 112 bytes: 3 of header and 9 of name leave 100 spaces.
        while (b.size() < 112)
            b.u8(' ');
        g.record(WRITEACCESS, b);
    }
    g.record(CODEPAGE, {1200});
    g.record(DSF, {0});
    g.record(TABID, {1});
    g.record(FNGROUPCOUNT, {14});
    g.record(WINDOWPROTECT, {0});
    g.record(PROTECT, {0});
    g.record(PASSWORD, {0});
    g.record(PROT4REV, {0});
    g.record(PROT4REVPASS, {0});
    g.record(WINDOW1, {0x0168, 0x001E, 0x3FCF, 0x2A4E, 0x0038, 0, 0, 1, 0x0258});
    g.record(BACKUP, {0});
    g.record(HIDEOBJ, {0});
    g.record(DATEMODE, {0});
    g.record(PRECISION, {1});
    g.record(REFRESHALL, {0});
    g.record(BOOKBOOL, {0});

    // Fonts 0-3 are the default font; index 4 does not exist, so the fonts
    // of the workbook are numbered from 5.
    const FontSpec defaultFont;
    for (int i = 0; i < 4; ++i)
        fontRecord(g, defaultFont);
    for (const FontSpec &f : book.fonts)
        fontRecord(g, f);

    // Sixteen built-in XFs: the Normal style, fourteen outline styles, the
    // default cell XF. Then one cell XF per workbook font.
    xfRecord(g, 0, true, 0x00);
    // Outline styles 1 and 2 take font 1, styles 3 and 4 font 2, the others font 0.
    for (int i = 1; i <= 14; ++i)
        xfRecord(g, i <= 2 ? 1 : i <= 4 ? 2 : 0, true, 0xF4);
    xfRecord(g, 0, false, 0x00);
    // Workbook font i becomes XF 16 + i, the number LABELSST computes further down. Adding an XF
    // before this loop would shift all of them.
    for (int i = 0; i < book.fonts.size(); ++i)
        xfRecord(g, quint16(5 + i), false, 0xF8);
    {
        Bytes b;
        b.u16(0x8000);
        b.u8(0);
        b.u8(0xFF);
        g.record(STYLE, b);
    }
    g.record(USESELFS, {1});

    // Kept so that the sheet's offset can be filled in once the globals are complete and their
    // length is known.
    qsizetype boundsheetPos = g.pos();
    {
        Bytes b;
        b.u32(0); // patched below
        b.u8(0);
        b.u8(0);
        shortString(b, QStringLiteral("Sheet1"));
        g.record(BOUNDSHEET, b);
    }
    // Limited before narrowing, as the row field has 16 bits and a larger number would wrap round.
    const quint16 filterLastRow = quint16(std::min<quint32>(book.filterLastRow, kMaxRows - 1));
    if (book.autoFilter) {
        // The range a filter covers is the sheet's hidden built-in name
        // _FilterDatabase, a reference to the sheet through the book's own
        // table of sheets.
        g.record(SUPBOOK, {1, 0x0401});
        g.record(EXTERNSHEET, {1, 0, 0, 0});
        Bytes b;
        b.u16(0x0021); // hidden, built in
        b.u8(0); // no key
        b.u8(1); // a name of one character
        b.u16(11); // its formula: one area reference
        b.u16(0);
        b.u16(1); // local to the first sheet
        b.u32(0); // no menu text, description, help or status text
        b.u8(0); // compressed characters
        b.u8(0x0D); // _FilterDatabase
        // One token byte and five 16-bit fields make up the 11 bytes announced above: table entry,
        // first and last row, first and last column.
        b.u8(0x3B); // the area, through the first entry of the table
        b.u16(0);
        b.u16(0);
        b.u16(filterLastRow);
        b.u16(0);
        b.u16(book.filterLastColumn);
        g.record(NAME, b);
    }

    SstWriter sst(g);
    // Buckets hold at least 8 strings and grow so that there are at most 128 of them, which keeps
    // EXTSST small. 2000 strings give 2127 / 128 = 16 per bucket, so 125 buckets. Must be set
    // before the first add().
    sst.stringsPerBucket = std::max<quint32>(8, quint32((strings.size() + 127) / 128));
    // Two counts open the table: the cells that refer to strings, then the distinct strings.
    sst.current.u32(quint32(cells.size()));
    sst.current.u32(quint32(strings.size()));
    for (const QString &s : std::as_const(strings))
        sst.add(s);
    // Writes what is still collected; without it the end of the table would be missing.
    sst.flush();
    {
        Bytes b;
        b.u16(quint16(sst.stringsPerBucket));
        for (const auto &bucket : std::as_const(sst.bucketStarts)) {
            b.u32(bucket.first);
            b.u16(bucket.second);
            b.u16(0);
        }
        g.record(EXTSST, b);
    }
    g.record(EOF_, Bytes());

    // The worksheet.
    const quint32 sheetStart = quint32(g.pos());
    {
        // The 4 skips the record header to reach the offset field. The pointer is used up before
        // anything more is appended, since growth may move the buffer.
        char *p = g.out.data.data() + boundsheetPos + 4;
        p[0] = char(sheetStart & 0xFF);
        p[1] = char((sheetStart >> 8) & 0xFF);
        p[2] = char((sheetStart >> 16) & 0xFF);
        p[3] = char((sheetStart >> 24) & 0xFF);
    }
    RecordStream &s = g;
    s.record(BOF, {0x0600, 0x0010, 0x0DBB, 0x07CC, 0, 0, 0x0006, 0});
    s.record(CALCMODE, {1});
    s.record(CALCCOUNT, {100});
    s.record(REFMODE, {1});
    s.record(ITERATION, {0});
    {
        Bytes b;
        b.f64(0.001);
        s.record(DELTA, b);
    }
    s.record(SAVERECALC, {1});
    s.record(PRINTHEADERS, {0});
    s.record(PRINTGRIDLINES, {0});
    s.record(GRIDSET, {1});
    s.record(GUTS, {0, 0, 0, 0});
    s.record(DEFAULTROWHEIGHT, {0, 255});
    s.record(WSBOOL, {0x04C1});
    s.record(DEFCOLWIDTH, {8});
    for (auto it = book.columnWidths.cbegin(); it != book.columnWidths.cend(); ++it) {
        const quint16 col = quint16(it.key());
        // Widths are in 1/256 of a character: 12.5 becomes 3200. The 15 is the default cell XF.
        s.record(COLINFO, {col, col, quint16(std::lround(it.value() * 256)), 15, 0, 0});
    }
    if (book.autoFilter)
        s.record(AUTOFILTERINFO, {quint16(book.filterLastColumn + 1)});
    {
        // DIMENSIONS holds first and one-past-last positions: cells reaching row 9 and column 2
        // give 10 and 3. An empty sheet gives zeros.
        quint32 lastRow = 0;
        quint16 lastCol = 0;
        for (const SheetCell &c : cells) {
            lastRow = std::max(lastRow, c.row);
            lastCol = std::max(lastCol, c.column);
        }
        Bytes b;
        b.u32(0);
        b.u32(cells.isEmpty() ? 0 : lastRow + 1);
        b.u16(0);
        b.u16(cells.isEmpty() ? 0 : quint16(lastCol + 1));
        b.u16(0);
        s.record(DIMENSIONS, b);
    }
    // Rows in blocks of 32: the ROW records of a block, then its cells.
    qsizetype first = 0;
    while (first < cells.size()) {
        // Rounds down to a multiple of 32: row 70 starts the block 64..95. Since the start comes
        // from the next cell, blocks without cells are skipped.
        const quint32 blockStart = cells.at(first).row / 32 * 32;
        qsizetype end = first;
        while (end < cells.size() && cells.at(end).row < blockStart + 32)
            ++end;
        for (qsizetype i = first; i < end;) {
            const quint32 row = cells.at(i).row;
            quint16 colMin = cells.at(i).column, colMax = cells.at(i).column;
            qsizetype j = i;
            // Columns ascend within a row, so the row's first cell already gave colMin. A row lies
            // in one block, so the search can stop at end.
            while (j < end && cells.at(j).row == row) {
                colMax = std::max(colMax, cells.at(j).column);
                ++j;
            }
            Bytes b;
            b.u16(quint16(row));
            b.u16(colMin);
            b.u16(quint16(colMax + 1));
            b.u16(0x00FF);
            b.u16(0);
            b.u16(0);
            b.u32(0x000F0100);
            s.record(ROW, b);
            i = j;
        }
        for (qsizetype i = first; i < end; ++i) {
            const SheetCell &c = cells.at(i);
            Bytes b;
            b.u16(quint16(c.row));
            b.u16(c.column);
            // The other side of the XF numbering above: 15 for the default font, 16 onwards for
            // the workbook's fonts.
            b.u16(c.font >= 0 ? quint16(16 + c.font) : 15);
            // cellString was filled in the order of cells, so the same index serves both.
            b.u32(cellString.at(i));
            s.record(LABELSST, b);
        }
        first = end;
    }
    const quint16 frozen = quint16(std::min<quint32>(book.frozenRows, kMaxRows - 1));
    {
        Bytes b;
        // Frozen panes without a split line: fFrozen and fFrozenNoSplit.
        b.u16(frozen > 0 ? 0x06B6 | 0x0008 | 0x0100 : 0x06B6);
        b.u16(0);
        b.u16(0);
        b.u16(0x40);
        b.u16(0);
        b.u16(0);
        b.u16(0);
        b.u32(0);
        s.record(WINDOW2, b);
    }
    // The number is used twice: as the height of the upper pane and, as rows count from 0, as the
    // first row of the lower one. Three frozen rows put row index 3 on top of the lower pane.
    if (frozen > 0) {
        // The top rows stay; the lower left pane is the active one.
        s.record(PANE, {0, frozen, frozen, 0, 2});
    }
    s.record(EOF_, Bytes());
    if (cutCells)
        *cutCells = cut;
    return g.out.data;
}

// Lays the file out as header, stream, one directory sector, allocation table (FAT) and, for large
// files, the list of further FAT sectors (DIFAT). Sectors are numbered from 0 after the header, so
// the stream starts at sector 0.
QByteArray compoundFile(const QByteArray &streamIn)
{
    constexpr quint32 FREESECT = 0xFFFFFFFF, ENDOFCHAIN = 0xFFFFFFFE, FATSECT = 0xFFFFFFFD, DIFSECT = 0xFFFFFFFC;
    QByteArray stream = streamIn;
    // Short streams would live in the mini stream; padding keeps it regular.
    if (stream.size() < 4096)
        stream.append(QByteArray(4096 - stream.size(), '\0'));
    // Rounds up to whole sectors: 4097 bytes take 9.
    const quint32 streamSectors = quint32((stream.size() + 511) / 512);
    const quint32 dirSectors = 1;
    quint32 fatSectors = 0, difatSectors = 0;
    // The FAT also has to cover its own sectors, so its size depends on itself and is recomputed
    // until it settles. 127 stream sectors and the directory make 128, which asks for 1 FAT
    // sector; with it 129 ask for 2; with those 130 still ask for 2.
    for (;;) {
        const quint32 total = streamSectors + dirSectors + fatSectors + difatSectors;
        const quint32 needFat = (total + 127) / 128;
        // The header lists 109 FAT sectors. A DIFAT sector lists 127 more, its last slot being the
        // link to the next one.
        const quint32 needDifat = needFat > 109 ? (needFat - 109 + 126) / 127 : 0;
        if (needFat == fatSectors && needDifat == difatSectors)
            break;
        fatSectors = needFat;
        difatSectors = needDifat;
    }
    const quint32 dirStart = streamSectors;
    const quint32 fatStart = dirStart + dirSectors;
    const quint32 difatStart = fatStart + fatSectors;

    Bytes out;
    out.data.reserve(qsizetype(512) * (1 + difatStart + difatSectors));
    // Header.
    out.raw(QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    out.raw(QByteArray(16, '\0'));
    out.u16(0x003E);
    out.u16(0x0003);
    out.u16(0xFFFE);
    // Sizes as powers of two: 2^9 = 512 bytes for a sector, 2^6 = 64 for a mini sector.
    out.u16(9);
    out.u16(6);
    out.raw(QByteArray(6, '\0'));
    out.u32(0); // directory sectors (version 3: 0)
    out.u32(fatSectors);
    out.u32(dirStart);
    out.u32(0); // transaction
    out.u32(4096); // mini stream cutoff
    out.u32(ENDOFCHAIN); // mini FAT
    out.u32(0);
    out.u32(difatSectors ? difatStart : ENDOFCHAIN);
    out.u32(difatSectors);
    for (quint32 i = 0; i < 109; ++i)
        out.u32(i < fatSectors ? fatStart + i : FREESECT);

    // The stream.
    out.raw(stream);
    // Fills the last sector; without it the directory would not start on a sector boundary.
    out.raw(QByteArray(qsizetype(streamSectors) * 512 - stream.size(), '\0'));

    // Directory: root, the workbook stream, two unused entries.
    auto entry = [&out](const QString &name, quint8 type, quint32 child, quint32 start, quint32 size) {
        // An entry is 128 bytes long, so the four written below fill the single directory sector
        // exactly.
        Bytes e;
        for (QChar c : name)
            e.u16(c.unicode());
        e.u16(0);
        while (e.size() < 64)
            e.u8(0);
        // Length in bytes with the closing zero: "Workbook" gives (8 + 1) * 2 = 18.
        e.u16(name.isEmpty() ? 0 : quint16((name.size() + 1) * 2));
        e.u8(type);
        e.u8(name.isEmpty() ? 0 : 1); // black
        e.u32(0xFFFFFFFF); // left
        e.u32(0xFFFFFFFF); // right
        e.u32(child);
        e.raw(QByteArray(16, '\0')); // class id
        e.u32(0); // state
        e.raw(QByteArray(16, '\0')); // times
        e.u32(start);
        e.u32(size);
        e.u32(0);
        out.raw(e.data);
    };
    entry(QStringLiteral("Root Entry"), 5, 1, ENDOFCHAIN, 0);
    // The size includes the padding above, so it does not fall below the 4096 cutoff in the header
    // and readers look for the stream in regular sectors.
    entry(QStringLiteral("Workbook"), 2, 0xFFFFFFFF, 0, quint32(stream.size()));
    entry(QString(), 0, 0xFFFFFFFF, 0, 0);
    entry(QString(), 0, 0xFFFFFFFF, 0, 0);

    // Allocation table.
    for (quint32 s = 0; s < fatSectors * 128; ++s) {
        quint32 v = FREESECT;
        // An entry names the sector that follows in its chain; the stream is contiguous, so that
        // is s + 1. With 8 stream sectors, 0 to 6 point onward, 7 and the directory at 8 end their
        // chains, 9 is the FAT itself and the rest are free.
        if (s < streamSectors)
            v = s + 1 < streamSectors ? s + 1 : ENDOFCHAIN;
        else if (s < fatStart)
            v = ENDOFCHAIN;
        else if (s < difatStart)
            v = FATSECT;
        else if (s < difatStart + difatSectors)
            v = DIFSECT;
        out.u32(v);
    }
    // DIFAT sectors for the FAT sectors past the header's 109.
    for (quint32 d = 0; d < difatSectors; ++d) {
        for (quint32 k = 0; k < 127; ++k) {
            // The header covers 0 to 108, so the first DIFAT sector starts with FAT sector 109 and
            // the second with 236.
            const quint32 fat = 109 + d * 127 + k;
            out.u32(fat < fatSectors ? fatStart + fat : FREESECT);
        }
        out.u32(d + 1 < difatSectors ? difatStart + d + 1 : ENDOFCHAIN);
    }
    return out.data;
}

SaveResult save(const Workbook &book, const QString &path)
{
    // Refused before anything is built or written, because row numbers are narrowed to 16 bits in
    // the records.
    if (book.rowCount() > kMaxRows)
        return SaveResult::failure(QStringLiteral("an .xls workbook holds at most %1 rows").arg(kMaxRows));
    int cutCells = 0;
    const QByteArray bytes = compoundFile(workbookStream(book, &cutCells));
    // A short write counts as a failure, so saveWhole() learns of it.
    SaveResult result = saveWhole(path, [&bytes](QIODevice &file) { return file.write(bytes) == bytes.size(); });
    // Cuts are reported only for a save that worked.
    result.cutCells = result.ok ? cutCells : 0;
    return result;
}

} // namespace XlsWriter
} // namespace gleanwell
