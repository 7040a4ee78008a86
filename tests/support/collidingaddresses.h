#pragma once

// Addresses crafted to collide in an unseeded hash: the hash that duplicate
// removal once used, computed over the case-folded UTF-16 text. A page can
// carry such a list; with a fixed hash every entry then lands on the same
// slot and duplicate removal compares each entry with all before it.

#include <QChar>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstring>

namespace colliding {

constexpr std::uint64_t kStart = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kBlock = 0xFF51AFD7ED558CCDULL;
constexpr std::uint64_t kTail = 0xC4CEB9FE1A85EC53ULL;

inline std::uint64_t mix(std::uint64_t state, std::uint64_t word)
{
    std::uint64_t h = (state ^ word) * kBlock;
    return h ^ (h >> 32);
}

// The fixed hash, over a text that folds to itself.
inline std::uint64_t unseededHash(const QString &text)
{
    const char *p = reinterpret_cast<const char *>(text.constData());
    std::size_t n = std::size_t(text.size()) * 2;
    std::uint64_t h = kStart ^ n;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        h = mix(h, w);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    h = (h ^ tail) * kTail;
    return h ^ (h >> 29);
}

inline std::uint64_t inverse(std::uint64_t odd)
{
    std::uint64_t x = odd; // Newton's iteration doubles the correct bits each step
    for (int i = 0; i < 6; ++i)
        x *= 2 - odd * x;
    return x;
}

// The state before a block, given the state after it and the block's word.
inline std::uint64_t unmix(std::uint64_t after)
{
    const std::uint64_t h = after ^ (after >> 32);
    return h * inverse(kBlock);
}

// A character that a text file carries as it is and that case folding keeps.
inline bool plainCharacter(char16_t c)
{
    return c >= 0x100 && !QChar::isSurrogate(c) && c < 0xFFF0 && QChar::toCaseFolded(char32_t(c)) == c
            && QChar(c).category() != QChar::Other_NotAssigned && !QChar(c).isSpace();
}

inline std::uint64_t word(const char16_t lanes[4])
{
    std::uint64_t w;
    std::memcpy(&w, lanes, 8);
    return w;
}

// `count` different addresses, 8 characters then "@a.org", with one hash.
inline QStringList addresses(int count)
{
    const std::uint64_t start = kStart ^ 28; // 14 characters
    QStringList out;
    bool haveTarget = false;
    std::uint64_t target = 0;
    for (std::uint32_t i = 0; out.size() < count; ++i) {
        const char16_t first[4] = {char16_t(0x4E00 + (i & 0xFFF)), char16_t(0x4E00 + ((i >> 12) & 0xFFF)),
                                   char16_t(0x4E00 + ((i >> 24) & 0xFF)), u'x'};
        const std::uint64_t afterFirst = mix(start, word(first));
        if (!haveTarget) {
            const char16_t second[4] = {0x5000, 0x5001, 0x5002, 0x5003};
            target = mix(afterFirst, word(second));
            haveTarget = true;
        }
        // The second block that brings this start to the common state.
        const std::uint64_t w = unmix(target) ^ afterFirst;
        char16_t second[4];
        std::memcpy(second, &w, 8);
        if (!(plainCharacter(second[0]) && plainCharacter(second[1]) && plainCharacter(second[2])
              && plainCharacter(second[3])))
            continue;
        QString text = QString::fromUtf16(first, 4) + QString::fromUtf16(second, 4) + QStringLiteral("@a.org");
        out << text;
    }
    return out;
}

} // namespace colliding
