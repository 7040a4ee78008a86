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

DuplicateFilter::DuplicateFilter()
    : m_seed(std::size_t(QRandomGenerator::system()->generate64()) | 1), m_table(1024) { }

const char *DuplicateFilter::keyAt(std::uint64_t ref) const
{
    --ref;
    return m_blocks[std::size_t(ref >> 32)].get() + std::size_t(ref & 0xFFFFFFFFu);
}

bool DuplicateFilter::firstSeen(const QString &entry)
{
    if (entry.isEmpty())
        return true;
    foldInto(entry, m_key);
    const auto hash = std::uint32_t(keyHash(m_key, m_seed));
    // Kept as bytes where every character is ASCII, as UTF-16 otherwise.
    const qsizetype n = m_key.size();
    m_narrow.resize(n);
    bool ascii = true;
    for (qsizetype i = 0; i < n && ascii; ++i) {
        ascii = m_key[i] < 0x80;
        m_narrow[i] = char(m_key[i]);
    }
    const void *data = ascii ? static_cast<const void *>(m_narrow.constData()) : m_key.constData();
    const std::size_t bytes = ascii ? std::size_t(n) : std::size_t(n) * 2;
    const std::uint32_t length = std::uint32_t(n) | (ascii ? 0u : 0x80000000u);

    const std::size_t mask = m_table.size() - 1;
    std::size_t slot = hash & mask;
    while (m_table[slot] != 0) {
        const char *key = keyAt(m_table[slot]);
        KeyHead head;
        std::memcpy(&head, key, sizeof head);
        if (head.hash == hash && head.length == length && std::memcmp(key + sizeof head, data, bytes) == 0)
            return false;
        slot = (slot + 1) & mask;
    }
    m_table[slot] = store(hash, length, data, bytes);
    if (++m_used * 4 > m_table.size() * 3)
        grow();
    return true;
}

std::uint64_t DuplicateFilter::store(std::uint32_t hash, std::uint32_t length, const void *data, std::size_t bytes)
{
    constexpr std::size_t kBlock = std::size_t(1) << 20;
    const std::size_t need = sizeof(KeyHead) + bytes;
    if (m_blocks.empty() || m_blockSize - m_blockUsed < need) {
        // A key longer than a block has one of its own.
        m_blockSize = qMax(kBlock, need);
        m_blocks.emplace_back(new char[m_blockSize]);
        m_blockUsed = 0;
    }
    char *at = m_blocks.back().get() + m_blockUsed;
    const KeyHead head{hash, length};
    std::memcpy(at, &head, sizeof head);
    std::memcpy(at + sizeof head, data, bytes);
    const std::uint64_t ref = (std::uint64_t(m_blocks.size() - 1) << 32 | m_blockUsed) + 1;
    m_blockUsed += need;
    return ref;
}

void DuplicateFilter::grow()
{
    std::vector<std::uint64_t> old(m_table.size() * 2, 0);
    old.swap(m_table);
    const std::size_t mask = m_table.size() - 1;
    for (const std::uint64_t ref : old) {
        if (ref == 0)
            continue;
        KeyHead head;
        std::memcpy(&head, keyAt(ref), sizeof head);
        std::size_t slot = head.hash & mask;
        while (m_table[slot] != 0)
            slot = (slot + 1) & mask;
        m_table[slot] = ref;
    }
}

} // namespace gleanwell
