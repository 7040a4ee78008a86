#include "removedups.h"

#include <QChar>
#include <QHashFunctions>
#include <QRandomGenerator>
#include <QVarLengthArray>

#include <cstring>

#include <cstdint>
#include <vector>

namespace gleanwell {

namespace {

using Key = QVarLengthArray<char16_t, 128>;

// The text case-folded, as UTF-16: equal without regard to letter case means
// equal keys. Plain ASCII goes four characters at a time.
void foldInto(const char16_t *p, qsizetype n, Key &key)
{
    key.resize(n + 4);
    char16_t *out = key.data();
    qsizetype o = 0;
    qsizetype i = 0;
    constexpr std::uint64_t lanes = 0x0001000100010001ULL;
    while (i < n) {
        if (n - i >= 4) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if ((w & 0xFF80FF80FF80FF80ULL) == 0) {
                const std::uint64_t atLeastA = (w + lanes * (0x80 - 'A')) & (lanes * 0x80);
                const std::uint64_t pastZ = (w + lanes * (0x80 - 'Z' - 1)) & (lanes * 0x80);
                w |= (atLeastA & ~pastZ) >> 2; // 0x80 >> 2 is the case bit
                std::memcpy(out + o, &w, 8);
                o += 4;
                i += 4;
                continue;
            }
        }
        const char16_t c = p[i++];
        if (c < 0x80) {
            out[o++] = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
        } else if (QChar::isHighSurrogate(c) && i < n && QChar::isLowSurrogate(p[i])) {
            const char32_t folded = QChar::toCaseFolded(QChar::surrogateToUcs4(c, p[i++]));
            if (QChar::requiresSurrogates(folded)) {
                out[o++] = QChar::highSurrogate(folded);
                out[o++] = QChar::lowSurrogate(folded);
            } else {
                out[o++] = char16_t(folded);
            }
        } else {
            out[o++] = char16_t(QChar::toCaseFolded(char32_t(c)));
        }
    }
    key.resize(o);
}

void foldInto(const QString &s, Key &key)
{
    foldInto(reinterpret_cast<const char16_t *>(s.constData()), s.size(), key);
}

// Keyed by a secret drawn for every run: a list cannot be made, even by
// someone who knows this code, whose entries all share a slot.
std::uint64_t keyHash(const Key &key, std::size_t seed)
{
    return qHashBits(key.constData(), std::size_t(key.size()) * 2, seed);
}

} // namespace

void removeDuplicatesIgnoringCase(QStringList &list, DuplicateRemovalStats *stats, QVector<qsizetype> *keptIndices)
{
    const qsizetype n = list.size();
    if (keptIndices)
        keptIndices->clear();
    if (n == 0)
        return;
    const std::size_t seed = std::size_t(QRandomGenerator::system()->generate64()) | 1;
    qint64 comparisons = 0;
    // Open addressing over the texts kept so far. A slot holds the text's
    // characters (which stay where they are while the list's entries move)
    // and its hash: one memory access per probe, and most unequal entries are
    // told apart without reading their text.
    struct Slot
    {
        const char16_t *text = nullptr; // nullptr: empty
        qsizetype size = 0;
        std::uint64_t hash = 0;
    };
    std::size_t capacity = 16;
    while (capacity < std::size_t(n) + std::size_t(n) / 2)
        capacity *= 2;
    const std::size_t mask = capacity - 1;
    std::vector<Slot> table(capacity);

    // Memory is slow next to the work per entry, so the loop runs ahead:
    // AHEAD entries on it hashes an entry and fetches its slot, halfway it
    // fetches the text its slot points at, and by its turn both are at hand.
    constexpr qsizetype ahead = 16;
    std::uint64_t hashes[ahead];
    Key aheadKey, key, other;
    auto hashAt = [&](qsizetype i) {
        foldInto(list.at(i), aheadKey);
        const std::uint64_t h = keyHash(aheadKey, seed);
        __builtin_prefetch(&table[std::size_t(h) & mask]);
        return h;
    };
    auto fetchCandidate = [&](std::uint64_t h) {
        const Slot &s = table[std::size_t(h) & mask];
        if (s.text && s.hash == h)
            __builtin_prefetch(s.text);
    };
    for (qsizetype i = 0; i < n && i < ahead; ++i)
        hashes[i] = hashAt(i);

    qsizetype out = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const std::uint64_t h = hashes[i % ahead];
        if (i + ahead < n)
            hashes[i % ahead] = hashAt(i + ahead);
        if (i + ahead / 2 < n)
            fetchCandidate(hashes[(i + ahead / 2) % ahead]);
        const QString &entry = list.at(i);
        if (!entry.isEmpty()) {
            std::size_t slot = std::size_t(h) & mask;
            bool duplicate = false;
            bool folded = false; // the entry's own key, made only when a hash matches
            while (table[slot].text) {
                if (table[slot].hash == h) {
                    if (!folded) {
                        foldInto(entry, key);
                        folded = true;
                    }
                    foldInto(table[slot].text, table[slot].size, other);
                    ++comparisons;
                    if (other.size() == key.size()
                        && std::memcmp(other.constData(), key.constData(), std::size_t(key.size()) * 2) == 0) {
                        duplicate = true;
                        break;
                    }
                }
                slot = (slot + 1) & mask;
            }
            if (duplicate)
                continue;
            table[slot] = Slot{reinterpret_cast<const char16_t *>(entry.constData()), entry.size(), h};
        }
        // The entry moves down to its place among the survivors.
        if (out != i)
            list[out] = std::move(list[i]);
        if (keptIndices)
            keptIndices->append(i);
        ++out;
    }
    list.resize(out);
    if (stats)
        stats->textComparisons = comparisons;
}

} // namespace gleanwell
