#include "wordscanner.h"

#include "textfile.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace gleanwell {

namespace {

constexpr std::array<bool, 256> makeSeparatorTable()
{
    std::array<bool, 256> t{};
    for (unsigned char c : {' ', '\r', '\n', '>', '<', '=', ':', '/', '\\', '^', '\'', ';', '!', '?', '%'})
        t[c] = true;
    return t;
}
constexpr std::array<bool, 256> kSeparator = makeSeparatorTable();

bool isSeparator(char c)
{
    return kSeparator[static_cast<unsigned char>(c)];
}

// Separators longer than one character. None overlaps another or itself, so
// replacing them in one left-to-right pass equals replacing each in turn.
struct LongSeparator
{
    const char *text;
    std::size_t size;
};
constexpr LongSeparator kLongSeparators[] = {{"mailto", 6}, {"&nbsp", 5}, {"href", 4}, {"http", 4}};
constexpr std::size_t kLongestSeparator = 6;

// The bytes a long separator can start with.
constexpr std::array<bool, 256> makeLongStartTable()
{
    std::array<bool, 256> t{};
    for (const LongSeparator &s : kLongSeparators)
        t[static_cast<unsigned char>(s.text[0])] = true;
    return t;
}
constexpr std::array<bool, 256> kLongStart = makeLongStartTable();

std::size_t longSeparatorAt(const char *p, std::size_t left)
{
    if (!kLongStart[static_cast<unsigned char>(p[0])])
        return 0;
    for (const LongSeparator &s : kLongSeparators) {
        if (left >= s.size && p[0] == s.text[0] && std::memcmp(p, s.text, s.size) == 0)
            return s.size;
    }
    return 0;
}

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kByteOrderMarkSize = 3;

// An unfinished word longer than this is not kept when the page can be read again.
constexpr std::uint64_t kLongWord = 8 << 20;
// Kept bytes are moved to the front of the buffer only when that is cheap
// next to what is dropped, so no byte is moved more than a few times.
constexpr std::size_t kCheapMove = 64 << 10;
// A long word read again from the page is looked at in windows of this size.
constexpr std::size_t kRereadWindow = 1 << 20;

// Takes one piece of a word: it counts when it holds an "@" after its first
// character; then one double quote goes from each end.
void stripQuotes(std::string &piece)
{
    if (!piece.empty() && piece.front() == '"')
        piece.erase(0, 1);
    if (!piece.empty() && piece.back() == '"')
        piece.pop_back();
}

} // namespace

WordScanner::WordScanner() : m_longWord(kLongWord) { }

WordScanner::~WordScanner()
{
    std::free(m_data);
}

bool WordScanner::isSeparatorByte(unsigned char c)
{
    return kSeparator[c];
}

char *WordScanner::reserve(std::size_t size)
{
    m_committed = m_size;
    if (m_size + size > m_capacity) {
        const std::size_t capacity = std::max(m_size + size, m_capacity * 2);
        char *bigger = static_cast<char *>(std::realloc(m_data, capacity));
        if (!bigger)
            throw std::bad_alloc();
        m_data = bigger;
        m_capacity = capacity;
    }
    return m_data + m_size;
}

void WordScanner::commit(std::size_t size)
{
    const std::size_t old = m_committed;
    m_size = old + size;
    if (m_started) {
        process(false);
    } else {
        start(false);
    }
}

void WordScanner::feed(const char *data, std::size_t size)
{
    if (size == 0)
        return;
    std::memcpy(reserve(size), data, size);
    commit(size);
}

void WordScanner::finish()
{
    if (!m_started)
        start(true);
    process(true);
    std::free(m_data);
    m_data = nullptr;
    m_size = m_capacity = 0;
}

void WordScanner::start(bool final)
{
    // Wait for enough bytes to see whether the page opens with a byte-order mark.
    if (!final && m_size < kByteOrderMarkSize)
        return;
    if (m_size >= kByteOrderMarkSize && std::memcmp(m_data, kByteOrderMark, kByteOrderMarkSize) == 0) {
        std::memmove(m_data, m_data + kByteOrderMarkSize, m_size - kByteOrderMarkSize);
        m_size -= kByteOrderMarkSize;
        m_bom = true;
    }
    m_started = true;
    if (!final)
        process(false);
}

void WordScanner::process(bool final)
{
    const std::uint64_t end = m_base + m_size;
    std::uint64_t pos = m_searchFrom;

    for (;;) {
        std::uint64_t s;
        std::uint64_t e;
        if (m_pending) {
            s = m_pendingStart;
            e = m_pendingEnd;
        } else {
            if (pos >= end)
                break;
            const void *hit = std::memchr(at(pos), '@', std::size_t(end - pos));
            if (!hit) {
                pos = end;
                break;
            }
            const std::uint64_t atSign = m_base + std::uint64_t(static_cast<const char *>(hit) - m_data);
            // Back to the start of the word. What lies before m_tailEnd was
            // walked over when the last piece ended; it is not walked again.
            const std::uint64_t lower = std::max(m_floor, m_tailEnd);
            s = atSign;
            while (s > lower && !isSeparator(*at(s - 1)))
                --s;
            if (s == lower && lower == m_tailEnd && m_tailEnd > m_floor)
                s = std::max(m_floor, m_tailStart);
            e = atSign + 1;
        }
        while (e < end && !isSeparator(*at(e)))
            ++e;

        // Is a space after this word in the page text? Not when the page ends
        // right after it, or after one line end: the last line has no space behind it.
        bool followed = true;
        bool undecided = false;
        if (e == end) {
            undecided = !final;
            followed = false;
        } else if (*at(e) == '\r' || *at(e) == '\n') {
            std::uint64_t t = e + 1;
            if (*at(e) == '\r') {
                if (t == end)
                    undecided = !final;
                else if (*at(t) == '\n')
                    ++t;
            }
            if (t == end) {
                undecided = !final;
                followed = false;
            }
        }
        if (undecided) {
            m_pending = true;
            m_pendingStart = s;
            m_pendingEnd = e;
            break;
        }
        m_pending = false;

        examine(s, e, followed);
        pos = e;
        m_floor = e < end ? e + 1 : e;
    }

    if (final)
        return;
    m_searchFrom = pos;
    std::uint64_t keep;
    if (m_pending) {
        keep = m_pendingStart;
    } else {
        // The unfinished last word: an "@" may still come.
        const std::uint64_t lower = std::max(m_floor, m_tailEnd);
        std::uint64_t k = end;
        while (k > lower && !isSeparator(*at(k - 1)))
            --k;
        if (k == lower && lower == m_tailEnd && m_tailEnd > m_floor)
            k = std::max(m_floor, m_tailStart);
        m_tailStart = k;
        m_tailEnd = end;
        keep = k;
    }

    // A word that began in bytes already let go stays let go; a word that
    // grows too long is let go when it can be read again later.
    if (keep < m_base || (m_reread && end - keep > m_longWord)) {
        // A word waiting for what follows its end keeps that end in view.
        compact(m_pending ? m_pendingEnd : end);
        return;
    }
    const std::uint64_t dead = keep - m_base;
    const std::uint64_t live = end - keep;
    if (dead > 0 && (dead >= live || live <= kCheapMove))
        compact(keep);
}

void WordScanner::compact(std::uint64_t keep)
{
    const std::size_t live = std::size_t(m_base + m_size - keep);
    if (live > 0)
        std::memmove(m_data, at(keep), live);
    m_size = live;
    m_base = keep;
    // After a long word, hand the memory back.
    if (m_capacity > 4 * kLongWord && m_size < m_capacity / 4) {
        const std::size_t capacity = std::max<std::size_t>(m_size * 2, kRereadWindow);
        if (char *smaller = static_cast<char *>(std::realloc(m_data, capacity))) {
            m_data = smaller;
            m_capacity = capacity;
        }
    }
}

void WordScanner::examine(std::uint64_t begin, std::uint64_t end, bool lastPieceFollowed)
{
    if (begin >= m_base) {
        examineWord(at(begin), std::size_t(end - begin), lastPieceFollowed);
    } else {
        const std::uint64_t mark = m_bom ? kByteOrderMarkSize : 0;
        examineDropped(begin + mark, end + mark, lastPieceFollowed);
    }
}

void WordScanner::examineWord(const char *word, std::size_t size, bool lastPieceFollowed)
{
    // Long separators cut the word into pieces; each piece but the last is
    // followed by the space the separator became.
    std::size_t pieceStart = 0;
    auto takePiece = [&](std::size_t begin, std::size_t end) {
        const char *p = word + begin;
        std::size_t n = end - begin;
        if (n < 2 || std::memchr(p + 1, '@', n - 1) == nullptr)
            return;
        if (p[0] == '"') {
            ++p;
            --n;
        }
        if (n > 0 && p[n - 1] == '"')
            --n;
        m_out.emplace_back(p, n);
    };
    for (std::size_t i = 0; i < size;) {
        const std::size_t sep = longSeparatorAt(word + i, size - i);
        if (sep) {
            takePiece(pieceStart, i);
            i += sep;
            pieceStart = i;
        } else {
            ++i;
        }
    }
    if (lastPieceFollowed)
        takePiece(pieceStart, size);
}

void WordScanner::examineDropped(std::uint64_t begin, std::uint64_t end, bool lastPieceFollowed)
{
    // The same as examineWord(), reading the word again from the page a
    // window at a time; only the pieces that count are read whole.
    auto takePiece = [&](std::uint64_t pieceBegin, std::uint64_t pieceEnd, bool hasAtSign) {
        if (pieceEnd - pieceBegin < 2 || !hasAtSign)
            return;
        std::string piece(std::size_t(pieceEnd - pieceBegin), '\0');
        if (!reread(pieceBegin, piece.data(), piece.size()))
            return;
        stripQuotes(piece);
        m_out.push_back(std::move(piece));
    };
    std::unique_ptr<char[]> buffer(
            new char[std::size_t(std::min<std::uint64_t>(end - begin, kRereadWindow + kLongestSeparator - 1))]);
    const std::size_t windowSize = kRereadWindow + kLongestSeparator - 1;
    char *window = buffer.get();
    std::uint64_t pieceStart = begin;
    bool pieceHasAtSign = false;
    std::uint64_t pos = begin;
    while (pos < end) {
        const std::size_t size = std::size_t(std::min<std::uint64_t>(end - pos, windowSize));
        if (!reread(pos, window, size))
            return;
        const std::size_t limit = std::min(size, kRereadWindow);
        std::size_t i = 0;
        while (i < limit) {
            const std::size_t sep = longSeparatorAt(window + i, size - i);
            if (sep) {
                takePiece(pieceStart, pos + i, pieceHasAtSign);
                i += sep;
                pieceStart = pos + i;
                pieceHasAtSign = false;
            } else {
                if (window[i] == '@' && pos + i > pieceStart)
                    pieceHasAtSign = true;
                ++i;
            }
        }
        pos += i;
    }
    if (lastPieceFollowed)
        takePiece(pieceStart, end, pieceHasAtSign);
}

bool WordScanner::reread(std::uint64_t begin, char *data, std::size_t size)
{
    if (m_rereadFailed)
        return false;
    if (!m_reread || !m_reread(begin, data, size)) {
        m_rereadFailed = true;
        return false;
    }
    return true;
}

QString WordScanner::decode(const std::string &word)
{
    return decodeBytes(word.data(), qsizetype(word.size()));
}

QStringList WordScanner::addresses() const
{
    QStringList list;
    list.reserve(qsizetype(m_out.size()));
    for (const std::string &w : m_out)
        list.append(decode(w));
    return list;
}

QStringList WordScanner::takeAddresses()
{
    QStringList list;
    list.reserve(qsizetype(m_out.size()));
    for (std::string &w : m_out) {
        list.append(decode(w));
        std::string().swap(w); // one copy at a time: a row can be hundreds of megabytes
    }
    m_out.clear();
    return list;
}

} // namespace gleanwell
