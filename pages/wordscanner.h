#pragma once

#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gleanwell {

// Cuts a page into words and keeps those that are addresses, in one pass
// over the bytes, fed in pieces of any size. Every byte is looked at a fixed
// number of times, however long the words are.
//
// The page text is a space before every line. The strings ">", "<", "=",
// "mailto", ":", "/", "\", "^", "'", ";", "!", "&nbsp", "href", "?", "http"
// and "%" become spaces, and only spaces separate words. A word is taken
// when a space follows it and it holds an "@" after its first character;
// then one double quote goes from each end. The last word of the page text
// has no space after it and is never taken.
//
// All of that works on bytes: every separator is ASCII, and in UTF-8 no byte
// of a longer character is ASCII, so the words come out the same whether the
// page is UTF-8 or Latin-1. Each address becomes text on its own at the end:
// UTF-8 when its bytes are valid UTF-8, else Latin-1, so one stray byte
// elsewhere on the page changes no other address. A UTF-8 byte-order mark
// that opens the page is not part of it.
//
// Memory: the unfinished last word has to be kept, since an "@" may still
// come. When the page can be read again (setRereader), a word longer than
// a few megabytes is not kept at all: its bytes are read again from the page
// if it turns out to hold an address. So memory stays flat, apart from what
// the addresses themselves take.
class WordScanner final
{
public:
    // Reads `size` bytes of the page from byte `offset` of the page as fed
    // (a byte-order mark included). False when they cannot be read.
    using Rereader = std::function<bool(std::uint64_t offset, char *data, std::size_t size)>;

    WordScanner();
    ~WordScanner();
    WordScanner(const WordScanner &) = delete;
    WordScanner &operator=(const WordScanner &) = delete;

    void setRereader(Rereader rereader) { m_reread = std::move(rereader); }
    // How long an unfinished word may grow before it is let go (only with a
    // rereader). Tests make it small.
    void setLongWordLimit(std::uint64_t bytes) { m_longWord = bytes; }

    // Room for at least `size` more bytes; fill some and call commit().
    char *reserve(std::size_t size);
    void commit(std::size_t size);
    void feed(const char *data, std::size_t size);
    // The page has ended.
    void finish();

    const std::vector<std::string> &addressBytes() const { return m_out; }
    // The addresses as text, each decoded on its own.
    QStringList addresses() const;
    // The same, emptying the scanner's own copy as it goes.
    QStringList takeAddresses();
    // Bytes of the page the scanner holds now (its buffer's size).
    std::size_t heldBytes() const { return m_capacity; }
    // False when a long word could not be read again from the page.
    bool rereadFailed() const { return m_rereadFailed; }

    static bool isSeparatorByte(unsigned char c);

private:
    void start(bool final);
    void process(bool final);
    // Examines the word at page positions [begin, end).
    void examine(std::uint64_t begin, std::uint64_t end, bool lastPieceFollowed);
    void examineWord(const char *word, std::size_t size, bool lastPieceFollowed);
    // The same for a word let go, read again from the page: [begin, end)
    // are offsets in the page as fed, a byte-order mark included.
    void examineDropped(std::uint64_t begin, std::uint64_t end, bool lastPieceFollowed);
    bool reread(std::uint64_t offset, char *data, std::size_t size);
    static QString decode(const std::string &word);
    void compact(std::uint64_t keep);
    const char *at(std::uint64_t pos) const { return m_data + (pos - m_base); }

    // Bytes of the page from position m_base on (positions count from the
    // end of a byte-order mark). Grown with realloc, which moves large
    // blocks without copying them.
    char *m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    std::size_t m_committed = 0;
    std::uint64_t m_base = 0;

    std::uint64_t m_searchFrom = 0; // no "@" to look at before this
    std::uint64_t m_floor = 0; // no word starts before this
    // A word with an "@" whose end (or whether a space follows it) is not known yet.
    bool m_pending = false;
    std::uint64_t m_pendingStart = 0;
    std::uint64_t m_pendingEnd = 0;
    // The last word of what was fed so far runs from m_tailStart to m_tailEnd.
    std::uint64_t m_tailStart = 0;
    std::uint64_t m_tailEnd = 0;

    bool m_started = false;
    Rereader m_reread;
    std::uint64_t m_longWord;
    bool m_rereadFailed = false;
    bool m_bom = false; // the page opened with a byte-order mark, which is not scanned
    std::vector<std::string> m_out;
};

} // namespace gleanwell
