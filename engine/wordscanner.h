#pragma once

#include "textfile.h"

#include <QStringList>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace gleanwell {

// Cuts a page into words and keeps those that are addresses, in one pass
// over the bytes, fed in pieces of any size; memory stays flat whatever the
// page size.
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
// page turns out to be UTF-8 or Latin-1. Which one it is decides only how the
// address bytes become text at the end.
class WordScanner final
{
public:
    // Room for at least `size` more bytes; fill some and call commit().
    char *reserve(std::size_t size);
    void commit(std::size_t size);
    void feed(const char *data, std::size_t size);
    // The page has ended.
    void finish();

    const std::vector<std::string> &addressBytes() const { return m_out; }
    bool isUtf8() const { return m_utf8.finish(); }
    // The addresses as text, decoded as the whole page is.
    QStringList addresses() const;

    static bool isSeparatorByte(unsigned char c);

private:
    void start(bool final);
    void process(bool final);
    void examineWord(const char *word, std::size_t size, bool lastPieceFollowed);

    // Bytes not yet settled: the start of an unfinished word, then what was
    // read after it. Grows without filling, unlike a string.
    class Buffer
    {
    public:
        char *data() { return m_data.get(); }
        std::size_t size() const { return m_size; }
        char *room(std::size_t extra);
        void resize(std::size_t size) { m_size = size; }
        void erasePrefix(std::size_t count);
        void release();

    private:
        std::unique_ptr<char[]> m_data;
        std::size_t m_size = 0;
        std::size_t m_capacity = 0;
    };
    Buffer m_buf;
    std::size_t m_committed = 0;
    bool m_started = false;
    std::size_t m_consumed = 0; // bytes of the page already dropped from the buffer
    // A page that opens with a UTF-8 byte-order mark: its first word, in
    // case the page is not UTF-8 and the mark's bytes belong to that word.
    bool m_bom = false;
    bool m_firstWordExamined = false;
    bool m_firstWordFollowed = false;
    std::size_t m_firstWordOutputs = 0;
    std::string m_firstWord;
    Utf8Validator m_utf8;
    std::vector<std::string> m_out;
};

} // namespace gleanwell
