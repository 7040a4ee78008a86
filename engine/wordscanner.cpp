#include "wordscanner.h"

#include <algorithm>
#include <array>
#include <cstring>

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

// Separators longer than one character. None overlaps another or itself, so
// replacing them in one left-to-right pass equals replacing each in turn.
struct LongSeparator
{
    const char *text;
    std::size_t size;
};
constexpr LongSeparator kLongSeparators[] = {{"mailto", 6}, {"&nbsp", 5}, {"href", 4}, {"http", 4}};

std::size_t longSeparatorAt(const char *p, std::size_t left)
{
    for (const LongSeparator &s : kLongSeparators) {
        if (left >= s.size && p[0] == s.text[0] && std::memcmp(p, s.text, s.size) == 0)
            return s.size;
    }
    return 0;
}

} // namespace

bool WordScanner::isSeparatorByte(unsigned char c)
{
    return kSeparator[c];
}

char *WordScanner::Buffer::room(std::size_t extra)
{
    if (m_size + extra > m_capacity) {
        const std::size_t capacity = std::max(m_size + extra, m_capacity * 2);
        std::unique_ptr<char[]> bigger(new char[capacity]);
        if (m_size)
            std::memcpy(bigger.get(), m_data.get(), m_size);
        m_data = std::move(bigger);
        m_capacity = capacity;
    }
    return m_data.get() + m_size;
}

void WordScanner::Buffer::erasePrefix(std::size_t count)
{
    if (count >= m_size) {
        m_size = 0;
        return;
    }
    std::memmove(m_data.get(), m_data.get() + count, m_size - count);
    m_size -= count;
}

void WordScanner::Buffer::release()
{
    m_data.reset();
    m_size = 0;
    m_capacity = 0;
}

char *WordScanner::reserve(std::size_t size)
{
    m_committed = m_buf.size();
    return m_buf.room(size);
}

void WordScanner::commit(std::size_t size)
{
    const std::size_t old = m_committed;
    m_buf.resize(old + size);
    if (m_started) {
        m_utf8.feed(m_buf.data() + old, size);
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
    m_buf.release();
    if (m_bom && !isUtf8() && m_firstWordExamined) {
        // Not UTF-8 after all: the three bytes of the mark are Latin-1
        // characters of the first word, so that word is looked at again.
        std::vector<std::string> rest(m_out.begin() + std::ptrdiff_t(m_firstWordOutputs), m_out.end());
        m_out.clear();
        const std::string word = "\xEF\xBB\xBF" + m_firstWord;
        examineWord(word.data(), word.size(), m_firstWordFollowed);
        m_out.insert(m_out.end(), rest.begin(), rest.end());
    }
}

void WordScanner::start(bool final)
{
    // Wait for enough bytes to see whether the page opens with a byte-order mark.
    if (!final && m_buf.size() < 3)
        return;
    if (m_buf.size() >= 3 && std::memcmp(m_buf.data(), "\xEF\xBB\xBF", 3) == 0) {
        m_buf.erasePrefix(3);
        m_bom = true;
    }
    m_started = true;
    m_utf8.feed(m_buf.data(), m_buf.size());
    if (!final)
        process(false);
}

void WordScanner::process(bool final)
{
    const char *buf = m_buf.data();
    const std::size_t len = m_buf.size();
    std::size_t pos = 0;   // where to look for the next "@"
    std::size_t floor = 0; // no word reaches back before this
    std::size_t keep = std::string::npos;

    while (pos < len) {
        const void *hit = std::memchr(buf + pos, '@', len - pos);
        if (!hit)
            break;
        const std::size_t at = std::size_t(static_cast<const char *>(hit) - buf);
        std::size_t s = at;
        while (s > floor && !kSeparator[static_cast<unsigned char>(buf[s - 1])])
            --s;
        std::size_t e = at + 1;
        while (e < len && !kSeparator[static_cast<unsigned char>(buf[e])])
            ++e;

        // Is a space after this word in the page text? Not when the page ends
        // right after it, or after one line end: the last line has no space behind it.
        bool followed = true;
        if (e == len) {
            if (!final) {
                keep = s;
                break;
            }
            followed = false;
        } else if (buf[e] == '\r' || buf[e] == '\n') {
            std::size_t t = e + 1;
            if (buf[e] == '\r') {
                if (t == len && !final) {
                    keep = s;
                    break;
                }
                if (t < len && buf[t] == '\n')
                    ++t;
            }
            if (t == len) {
                if (!final) {
                    keep = s;
                    break;
                }
                followed = false;
            }
        }
        const std::size_t before = m_out.size();
        examineWord(buf + s, e - s, followed);
        if (m_bom && m_consumed == 0 && s == 0) {
            // The page's first word: kept in case the mark turns out not to be one.
            m_firstWordExamined = true;
            m_firstWord.assign(buf + s, e - s);
            m_firstWordFollowed = followed;
            m_firstWordOutputs = m_out.size() - before;
        }
        pos = e;
        floor = e;
    }

    if (final)
        return;
    if (keep == std::string::npos) {
        // Keep the unfinished last word: an "@" may still come.
        keep = len;
        while (keep > floor && !kSeparator[static_cast<unsigned char>(buf[keep - 1])])
            --keep;
    }
    m_buf.erasePrefix(keep);
    m_consumed += keep;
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

QStringList WordScanner::addresses() const
{
    QStringList list;
    list.reserve(qsizetype(m_out.size()));
    const bool utf8 = isUtf8();
    for (const std::string &w : m_out)
        list.append(utf8 ? fromUtf8Exact(w.data(), qsizetype(w.size()))
                         : QString::fromLatin1(w.data(), qsizetype(w.size())));
    return list;
}

} // namespace gleanwell
